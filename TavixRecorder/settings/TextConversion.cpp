/*
 * Converts text between wide strings, the system code page and UTF-8 through the platform's
 * code-page routines. Each conversion comes as a bool form that reports failure and as a returning
 * form that drops that report. Narrow-to-narrow conversions go through a wide string and stop at
 * the first step that fails.
 */
#include "settings/TextConversion.h"

#include "platform/text/code_page.h"

using platform::text::CodePage;

bool WideToAnsi(const std::wstring& in, std::string& out) {
  return platform::text::FromWide(in, CodePage::System, &out);
}
std::string WideToAnsi(const std::wstring& in) {
  // The bool is dropped here, so a caller of this form cannot tell an empty input from a failed
  // conversion.
  std::string out;
  WideToAnsi(in, out);
  return out;
}
bool WideToUtf8(const std::wstring& in, std::string& out) {
  return platform::text::FromWide(in, CodePage::Utf8, &out);
}
std::string WideToUtf8(const std::wstring& in) {
  std::string out;
  WideToUtf8(in, out);
  return out;
}
bool AnsiToWide(const std::string& in, std::wstring& out) {
  return platform::text::ToWide(in, CodePage::System, &out);
}
std::wstring AnsiToWide(const std::string& in) {
  std::wstring out;
  AnsiToWide(in, out);
  return out;
}
bool Utf8ToWide(const std::string& in, std::wstring& out) {
  return platform::text::ToWide(in, CodePage::Utf8, &out);
}
std::wstring Utf8ToWide(const std::string& in) {
  std::wstring out;
  Utf8ToWide(in, out);
  return out;
}
bool AnsiToUtf8(const std::string& in, std::string& out) {
  std::wstring wide;
  // && skips WideToUtf8 when the first step fails, so out is never touched by it.
  return AnsiToWide(in, wide) && WideToUtf8(wide, out);
}
std::string AnsiToUtf8(const std::string& in) {
  std::string out;
  AnsiToUtf8(in, out);
  return out;
}
bool Utf8ToAnsi(const std::string& in, std::string& out) {
  std::wstring wide;
  return Utf8ToWide(in, wide) && WideToAnsi(wide, out);
}
std::string Utf8ToAnsi(const std::string& in) {
  std::string out;
  Utf8ToAnsi(in, out);
  return out;
}
