# Usage events: a handler call's time while the endpoint is slow. Its slow
# endpoint and temporary folders come from the tests' helpers, so it is built
# only with the tests.
if(NOT TARGET tavix_test_support)
  return()
endif()
add_executable(event_service_bench ${CMAKE_CURRENT_LIST_DIR}/analytics/event_service_bench.cpp)
target_link_libraries(event_service_bench PRIVATE tavix_recorder_analytics tavix_test_support)
target_include_directories(event_service_bench PRIVATE ${PROJECT_SOURCE_DIR})
