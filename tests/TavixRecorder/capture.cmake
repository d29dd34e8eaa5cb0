# The screen-capture base and back ends: on the simulated display, and on a
# private Xvfb server for the X11 back ends.
find_package(X11 REQUIRED)

tavix_add_test(capture_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Capture/capture_base_test.cpp
  LIBS TavixRecorderCore)
tavix_add_test(capture_backends_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Capture/capture_backends_sim_test.cpp
  LIBS TavixRecorderCore)
tavix_add_test(capture_x11_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Capture/capture_x11_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/platform/display/xvfb_server.cpp
  LIBS TavixRecorderCore X11::X11)
