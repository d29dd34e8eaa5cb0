// The library's log slot and the helpers that every log line uses.
#pragma once

#include <string>

#include "platform/audio/sound_types.h"
#include "platform/log/log_record.h"

namespace mixta::audio_capture {

platform::log::LogCallbackSlot& LogSlot();

// "(hr=0x80070490,msg:...)": the code in the form the logs always had.
std::string ResultText(const platform::audio::Result& result);

std::string ToUtf8(const std::wstring& text);
std::wstring ToWide(const std::string& text);

}  // namespace mixta::audio_capture

// One log line: file name, function name as the logs have always shown it.
#define MIXTA_LOG(file, function, level)                                                         \
  ::platform::log::LogRecord(::mixta::audio_capture::LogSlot(), file, __LINE__, function, level, \
                             nullptr)                                                            \
      .stream()
