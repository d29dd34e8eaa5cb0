# The transport-stream checker is a library of its own so that the recording
# tests can hold their files to it too.
add_library(tavix_ts_checker STATIC ${PROJECT_SOURCE_DIR}/tests/support/ts_checker.cpp)
target_include_directories(tavix_ts_checker PUBLIC ${PROJECT_SOURCE_DIR})

foreach(test ts_muxer_test ts_checker_test ts_muxer_ffmpeg_test)
  tavix_add_test(${test}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/muxer/${test}.cpp
            ${CMAKE_CURRENT_LIST_DIR}/muxer/ts_samples.cpp
    LIBS TavixRecorderCore tavix_ts_checker)
endforeach()
