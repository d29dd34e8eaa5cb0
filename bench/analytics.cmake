# Usage events: a handler call's time while the endpoint is slow.
add_executable(event_service_bench ${CMAKE_CURRENT_LIST_DIR}/analytics/event_service_bench.cpp)
target_link_libraries(event_service_bench PRIVATE tavix_recorder_analytics tavix_test_support)
target_include_directories(event_service_bench PRIVATE ${PROJECT_SOURCE_DIR})
