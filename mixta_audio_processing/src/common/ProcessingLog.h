// The library's one log slot and the line macro every source file uses:
//   AP_LOG("src\\mix\\MixerImpl", "PCMMixerImpl::DoFilter", 1) << "text";
#pragma once

#include "platform/log/log_record.h"

namespace mixta_ap {
platform::log::LogCallbackSlot& LogSlot();
}  // namespace mixta_ap

#define AP_LOG(file, function, level) \
  ::platform::log::LogRecord(::mixta_ap::LogSlot(), (file), __LINE__, (function), (level), nullptr).stream()
