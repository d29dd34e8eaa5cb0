// What the broker delivers to a participant, fed to the code the connection
// hands each message to: any topic and payload are read without harm, by
// "monitor" (which hears everything) and by the recorder alike.
//
// Input: the topic up to the first line break, the payload after it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "zm/zm_mqtt_impl.h"

namespace {

// Nothing the library logs is an error while it reads what arrives; the
// handlers run on the library's workers, where an exception is logged at 3.
void FailOnErrors(const char* /*file*/, int /*line*/, const char* function, int level,
                  const char* message) {
  if (level < 3) return;
  std::fprintf(stderr, "%s: %s\n", function, message);
  FUZZ_CHECK(level < 3);
}

// A participant that never connects: its address is never dialled.
ZmMqttImpl& Participant(const char* id) {
  ZmConfig config;
  config.host = "tcp://127.0.0.1:1";
  config.clientId = id;
  auto* participant = new ZmMqttImpl(config);
  participant->SetPostCallback([](const ZmBasic&, const ZmRequest&) {});
  participant->SetRequestCallback([](const ZmBasic&, const ZmRequest&, ZmResponse& response) {
    response.code = "000000";
  });
  return *participant;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once and kept to the end: their workers outlive the last input.
  static const bool logged = (ZmMqtt::SetLogCallback(&FailOnErrors), true);
  static ZmMqttImpl& monitor = Participant("monitor");
  static ZmMqttImpl& recorder = Participant("kovaloTavixRecorder");
  (void)logged;

  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineBreak = input.find('\n');
  const std::string topic = input.substr(0, lineBreak);
  const std::string payload = lineBreak == std::string::npos ? "" : input.substr(lineBreak + 1);
  monitor.MessageCallback(topic, payload);
  recorder.MessageCallback(topic, payload);
  return 0;
}
