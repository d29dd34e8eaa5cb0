# Screen-capture speed of each X11 back end at 1920 x 1080 on a private Xvfb:
# frames per second and processor time per frame (ours and the server's).
find_package(X11 REQUIRED)
add_executable(capture_bench
  ${CMAKE_CURRENT_LIST_DIR}/capture/capture_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/display/xvfb_server.cpp)
target_include_directories(capture_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(capture_bench PRIVATE tavix_recorder_capture X11::X11)
# Timed as it would run in a release build, whatever the build type.
target_compile_options(capture_bench PRIVATE -O2)
