/*
 * Provides the library's logging and text helpers. A single log slot, made on first use, takes
 * every MIXTA_LOG line and the callback set through SetMixtaAudioCaptureLogCallback. Both text
 * conversions use UTF-8 and return an empty string when conversion fails.
 */
#include "mixta_audio_capture/capture_log.h"

#include <clocale>
#include <cstdio>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/text/code_page.h"

namespace mixta::audio_capture {

platform::log::LogCallbackSlot& LogSlot() {
  static platform::log::LogCallbackSlot slot;
  return slot;
}

std::string ResultText(const platform::audio::Result& result) {
  char code[16];
  // The code is cast to unsigned and printed as eight uppercase hex digits, so -1 prints as
  // FFFFFFFF.
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result.code));
  return std::string("(hr=0x") + code + ",msg:" + result.message + ")";
}

std::string ToUtf8(const std::wstring& text) {
  std::string out;
  if (!platform::text::FromWide(text, platform::text::CodePage::Utf8, &out)) return {};
  return out;
}

std::wstring ToWide(const std::string& text) {
  std::wstring out;
  if (!platform::text::ToWide(text, platform::text::CodePage::Utf8, &out)) return {};
  return out;
}

namespace {

// Loading the library gives the process the user's character-type locale,
// as callers of the wide-text conversions expect.
struct LocaleAtLoad {
  LocaleAtLoad() { std::setlocale(LC_CTYPE, ""); }
} localeAtLoad;

}  // namespace
}  // namespace mixta::audio_capture

namespace mixta {

void SetMixtaAudioCaptureLogCallback(LogCallback callback) {
  audio_capture::LogSlot().Set(callback);
  // Written after Set, so this line already goes to the new callback.
  platform::log::LogRecord(audio_capture::LogSlot(), "mixta_audio_capture", 8,
                           "mixta::SetMixtaAudioCaptureLogCallback", 1, nullptr)
          .stream()
      << "SetMixtaAudioCaptureLogCallback";
}

}  // namespace mixta
