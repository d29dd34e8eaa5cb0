// The library's one log slot and the line macro every source file uses:
//   VP_LOG("src\\encode\\X264EncoderImpl", "X264EncoderImpl::Init", 1) << "text";
#pragma once

#include "platform/log/log_record.h"

namespace mixta_vp {
platform::log::LogCallbackSlot& LogSlot();
}  // namespace mixta_vp

#define VP_LOG(file, function, level) \
  ::platform::log::LogRecord(::mixta_vp::LogSlot(), (file), __LINE__, (function), (level), nullptr).stream()
