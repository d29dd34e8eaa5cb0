# Muxer throughput: bytes of samples turned into transport-stream packets.
add_executable(ts_muxer_bench ${CMAKE_CURRENT_LIST_DIR}/muxer/ts_muxer_bench.cpp)
target_link_libraries(ts_muxer_bench PRIVATE tavix_recorder_muxer benchmark::benchmark)
