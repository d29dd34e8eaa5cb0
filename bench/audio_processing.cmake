# Mixing and AAC encoding speed of the sound processing library.
add_executable(audio_processing_bench ${CMAKE_CURRENT_LIST_DIR}/audio_processing/mix_encode_bench.cpp)
target_link_libraries(audio_processing_bench PRIVATE mixta_audio_processing benchmark::benchmark)
