// The library's one log slot and the line macro every source file uses:
//   ZM_LOG("src\\zm\\zm_mqtt_impl", "ZmMqttImpl::Publish", 1) << "text";
#pragma once

#include "platform/log/log_record.h"

namespace zm {
platform::log::LogCallbackSlot& LogSlot();
}  // namespace zm

#define ZM_LOG(file, function, level) \
  ::platform::log::LogRecord(::zm::LogSlot(), (file), __LINE__, (function), (level), nullptr).stream()
