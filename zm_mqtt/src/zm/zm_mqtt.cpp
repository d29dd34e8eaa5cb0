/*
 * Forwards each public call of ZmMqtt to the ZmMqttImpl it owns and holds the library's single log
 * slot. The slot is a function-local static, so it exists before anything first logs, and
 * SetLogCallback changes it for every instance at once.
 */
#include "zm_mqtt/ZmMqtt.h"

#include "utils/zm_log.h"
#include "zm/zm_mqtt_impl.h"

namespace zm {

platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

}  // namespace zm

ZmMqtt::ZmMqtt(const ZmConfig& config) : _impl(std::make_unique<ZmMqttImpl>(config)) {}

// Defaulted here, where ZmMqttImpl is complete, so the unique_ptr can delete it.
ZmMqtt::~ZmMqtt() = default;

void ZmMqtt::Connect(int minRetrySeconds, int maxRetrySeconds) {
  _impl->Connect(minRetrySeconds, maxRetrySeconds);
}

bool ZmMqtt::IsConnected() { return _impl->IsConnected(); }

bool ZmMqtt::Post(const ZmBasic& basic, const ZmRequest& request) { return _impl->Post(basic, request); }

bool ZmMqtt::Call(const ZmBasic& basic, const ZmRequest& request, ZmResponse& response) {
  return _impl->Call(basic, request, response);
}

bool ZmMqtt::CallAsync(const ZmBasic& basic, const ZmRequest& request) {
  return _impl->CallAsync(basic, request);
}

void ZmMqtt::SetPostCallback(const PostHandler& handler) { _impl->SetPostCallback(handler); }

void ZmMqtt::SetRequestCallback(const RequestHandler& handler) {
  _impl->SetRequestCallback(handler);
}

void ZmMqtt::SetLogCallback(const LogCallback& sink) { zm::LogSlot().Set(sink); }
