# The flasher's block transfer to a simulated frame, and the image checksum.
add_executable(flasher_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/flasher_transfer/flasher_transfer_bench.cpp)
target_link_libraries(flasher_transfer_bench PRIVATE QuietFlasherCore benchmark::benchmark)
