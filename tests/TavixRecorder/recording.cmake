# The recording engine: its rings and records, the recording control on the
# hub, and whole recordings on the simulated and the X11/PulseAudio platform.
tavix_add_test(recording_types_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/recording_types_test.cpp
  LIBS TavixRecorderCore)
tavix_add_test(recording_start_aligner_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/start_aligner_test.cpp
  LIBS TavixRecorderCore)

# The ring alone, built with ThreadSanitizer: its two ends on two threads.
tavix_add_test(recording_queue_tsan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/queue_stress_test.cpp
  LIBS)
target_compile_options(recording_queue_tsan_test PRIVATE -fsanitize=thread -O1 -g)
target_link_options(recording_queue_tsan_test PRIVATE -fsanitize=thread)
target_include_directories(recording_queue_tsan_test PRIVATE ${PROJECT_SOURCE_DIR}/TavixRecorder)

tavix_add_test(recorder_control_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/recorder_control_test.cpp
  LIBS TavixRecorderCore)

# Whole recordings compare the streams' lengths with the recording's, which
# only holds when the encoders are not starved by other tests: they run alone.
function(recording_add_serial_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavix_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES RUN_SERIAL TRUE
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TAVIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

recording_add_serial_test(recording_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/recording_sim_test.cpp
  LIBS TavixRecorderCore tavix_ts_checker tavix_platform_audio)

recording_add_serial_test(recording_x11_pulse_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/recording_x11_pulse_test.cpp
          ${PROJECT_SOURCE_DIR}/tests/platform/display/xvfb_server.cpp
  LIBS TavixRecorderCore tavix_ts_checker tavix_pulse_daemon tavix_platform_audio X11::X11)
