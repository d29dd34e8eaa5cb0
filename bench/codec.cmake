# Encoding speed of the video encoders at the recorder's settings.
add_executable(codec_bench ${CMAKE_CURRENT_LIST_DIR}/codec/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE tavix_recorder_codec tavix_bench_support benchmark::benchmark)
