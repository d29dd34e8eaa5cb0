# The update library's connection: request/reply round trips on loopback and
# package reassembly, each beside plain TCP on the same machine.
if(TARGET tavix_fake_update_service)
  add_executable(update_bench ${CMAKE_CURRENT_LIST_DIR}/update/update_bench.cpp)
  target_link_libraries(update_bench PRIVATE tavix_fake_update_service benchmark::benchmark)
endif()
