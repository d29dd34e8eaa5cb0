# The MQTT library over TLS to a local mosquitto (the tests' broker fixture):
# Post throughput and Call round trip beside plain Paho on the same broker,
# and the log bytes of an idle connected minute. Built only with the tests.
if(NOT TARGET tavix_mqtt_broker)
  return()
endif()
find_package(PahoMqttCpp REQUIRED)
add_executable(mqtt_bench
  ${CMAKE_CURRENT_LIST_DIR}/mqtt/mqtt_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/zm_mqtt/mqtt_test_support.cpp)
target_include_directories(mqtt_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(mqtt_bench PRIVATE zm_mqtt tavix_mqtt_broker PahoMqttCpp::paho-mqttpp3)
target_compile_options(mqtt_bench PRIVATE -O2)
