# The recorder's windows, tested under Qt's offscreen platform against the
# real hub.
set(tavix_windows_test_dir ${CMAKE_CURRENT_LIST_DIR}/windows)

# Not a test: pictures of every window in every state, for people to look at.
add_executable(tavix_window_gallery ${tavix_windows_test_dir}/gallery.cpp)
target_link_libraries(tavix_window_gallery PRIVATE TavixRecorderCore)
target_include_directories(tavix_window_gallery PRIVATE ${PROJECT_SOURCE_DIR})

add_library(tavix_window_test_support STATIC
  ${tavix_windows_test_dir}/window_test_support.cpp
  ${tavix_windows_test_dir}/gui_test_main.cpp)
target_link_libraries(tavix_window_test_support PUBLIC TavixRecorderCore tavix_test_support GTest::gtest)
target_include_directories(tavix_window_test_support PUBLIC ${PROJECT_SOURCE_DIR})

foreach(window tip_window microphone_selection recording_timer saving_animation tray_icon
               window_artwork view_manager)
  if(EXISTS ${tavix_windows_test_dir}/${window}_test.cpp)
    tavix_add_test(${window}_test SOURCES ${tavix_windows_test_dir}/${window}_test.cpp
                   LIBS tavix_window_test_support)
  endif()
endforeach()
