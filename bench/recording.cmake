# A whole recording on a private Xvfb and PulseAudio next to ffmpeg's own
# x11grab: processor time per recorded second, frame counts, peak memory.
# It starts its display and sound server with the tests' helpers, so it is
# built only with the tests.
if(NOT TARGET tavix_pulse_daemon)
  return()
endif()
find_package(X11 REQUIRED)
add_executable(recording_bench
  ${CMAKE_CURRENT_LIST_DIR}/recording/recording_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/display/xvfb_server.cpp)
target_include_directories(recording_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(recording_bench PRIVATE
  tavix_bench_support tavix_recorder_recording tavix_recorder_settings tavix_platform_display tavix_pulse_daemon tavix_platform_audio X11::X11)
target_compile_options(recording_bench PRIVATE -O2)
