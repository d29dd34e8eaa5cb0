/*
 * Formats printf-style messages into one string, optionally after a time stamp, then writes it to
 * the stream in a single insertion and flushes. Line, Stamped and Text differ only in the prefix
 * and in whether a line break is ensured.
 */
#include "QuietFlasher/FlasherConsole.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <QDateTime>

namespace quietflasher {

FlasherConsole::FlasherConsole(std::ostream& out, std::function<std::string()> clock)
    : out_(out), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] { return QDateTime::currentDateTime().toString("hh:mm:ss").toStdString(); };
  }
}

void FlasherConsole::Write(const std::string& prefix, const char* format, va_list arguments,
                           bool lineBreak) {
  va_list copy;
  // The copy is used up by the length pass, so the original list is still valid for the second
  // vsnprintf.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text = prefix;
  // A negative length (a formatting error) or an empty result leaves just the prefix.
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    text.append(buffer.data(), static_cast<std::size_t>(length));
  }
  // A break is added only when the text does not already end in one, so "done\n" is not followed
  // by a blank line.
  if (lineBreak && (text.empty() || text.back() != '\n')) text.push_back('\n');
  out_ << text;
  out_.flush();
}

void FlasherConsole::Line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write("", format, arguments, true);
  va_end(arguments);
}

void FlasherConsole::Stamped(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write(clock_() + " - ", format, arguments, true);
  va_end(arguments);
}

void FlasherConsole::Text(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Write("", format, arguments, false);
  va_end(arguments);
}

}  // namespace quietflasher
