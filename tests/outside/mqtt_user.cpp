/*
 * Makes an MQTT client for port 1 on the loopback address and exits 1 if it reports a connection.
 */
#include "zm_mqtt/ZmMqtt.h"
#include "log_line_counter.h"

int main() {
  ZmMqtt::SetLogCallback(&CountLogLine);
  ZmConfig config;
  config.host = "ssl://127.0.0.1:1";
  config.clientId = "outside";
  {
    ZmMqtt participant(config);
    if (participant.IsConnected()) return 1;
  }
  ZmMqtt::SetLogCallback(nullptr);
  return 0;
}
