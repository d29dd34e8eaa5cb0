// The flasher's lines on standard output: ASCII, printf-formatted, some
// preceded by the local time as "hh:mm:ss - ".
#pragma once

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>

namespace quietflasher {

class FlasherConsole {
 public:
  // clock gives "hh:mm:ss"; by default the local time.
  explicit FlasherConsole(std::ostream& out, std::function<std::string()> clock = {});

  // Prints the formatted text and a line break.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same, after the time stamp.
  void Stamped(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints the formatted text as it is (no line break added).
  void Text(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  void Write(const std::string& prefix, const char* format, va_list arguments, bool lineBreak);

  std::ostream& out_;
  std::function<std::string()> clock_;
};

}  // namespace quietflasher
