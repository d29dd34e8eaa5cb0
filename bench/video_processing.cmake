# The video processing library at 1080p beside ffmpeg's own libx264 encoding
# and H.264 decoding of the same pictures, plus its scaling, BGRA conversion
# and caption speeds.
# It takes its temporary folder from the tests' helpers, so it is built only
# with the tests.
if(NOT TARGET tavix_test_support)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/cmake/media_libraries.cmake)
add_executable(video_processing_bench ${CMAKE_CURRENT_LIST_DIR}/video_processing/video_processing_bench.cpp)
target_link_libraries(video_processing_bench PRIVATE
  mixta_video_processing tavix_bench_support tavix_test_support tavix_media_avutil tavix_media_libyuv)
