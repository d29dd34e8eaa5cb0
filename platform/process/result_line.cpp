/*
 * Writes and reads back the line "result=0x" followed by hex digits. FormatResultLine and
 * PrintResultLine produce it in the child. LastResultLine scans the captured output in the parent,
 * and ExitStatusOf picks the 8-bit status that goes with it.
 */
#include "platform/process/result_line.h"

#include <cstdio>

namespace platform::process {
namespace {

constexpr std::string_view kPrefix = "result=0x";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> ParseLine(std::string_view line) {
  // One trailing CR is dropped, so lines ending in CRLF still match.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view digits = line.substr(kPrefix.size());
  // At most 8 digits keeps the shifts within 32 bits.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  // The bits are read as signed: "FFFFFFFF" gives -1.
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::string FormatResultLine(std::int32_t result) {
  char line[32];
  // The unsigned cast prints negative codes as their bits: -1 becomes "result=0xFFFFFFFF".
  std::snprintf(line, sizeof(line), "result=0x%08X\n", static_cast<unsigned>(result));
  return line;
}

void PrintResultLine(std::int32_t result) {
  std::fputs(FormatResultLine(result).c_str(), stdout);
  std::fflush(stdout);
}

std::optional<std::int32_t> LastResultLine(std::string_view output) {
  std::optional<std::int32_t> last;
  std::size_t start = 0;
  // A later match replaces an earlier one, and a last line without a newline is checked too.
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    if (auto value = ParseLine(output.substr(start, end - start))) last = value;
    start = end + 1;
  }
  return last;
}

int ExitStatusOf(std::int32_t returnValue) {
  if (returnValue < -128 || returnValue > 127) return 125;
  // Keeps the low byte: -1 becomes 255 and 127 stays 127, while 200 lies out of range and gives
  // 125.
  return returnValue & 0xFF;
}

}  // namespace platform::process
