// Text building for a signal handler: fixed buffers on the stack, numbers
// formatted by hand, no allocation, no locale, no stdio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::text {

// Appends into a caller-owned buffer, silently cutting what does not fit;
// the content is always NUL-terminated.
class FixedText {
 public:
  FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
  }

  FixedText& Append(const char* text) {
    while (text && *text) Put(*text++);
    return *this;
  }
  FixedText& Append(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) Put(text[i]);
    return *this;
  }
  FixedText& Decimal(std::int64_t value) {
    if (value < 0) {
      Put('-');
      return Unsigned(static_cast<std::uint64_t>(-(value + 1)) + 1);
    }
    return Unsigned(static_cast<std::uint64_t>(value));
  }
  FixedText& Unsigned(std::uint64_t value, int minDigits = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && count < 24);
    for (int i = count; i < minDigits; ++i) Put('0');
    while (count > 0) Put(digits[--count]);
    return *this;
  }
  // "0x" followed by exactly `digits` lower-case hexadecimal digits.
  FixedText& Hex(std::uint64_t value, int digits = 16) {
    Append("0x");
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      Put("0123456789abcdef"[(value >> shift) & 0xF]);
    }
    return *this;
  }

  const char* data() const { return buffer_; }
  std::size_t size() const { return size_; }

 private:
  void Put(char c) {
    if (size_ + 1 < capacity_) {
      buffer_[size_++] = c;
      buffer_[size_] = '\0';
    }
  }

  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Seconds since 1970 (already shifted to local time) as a calendar date, by
// arithmetic alone: a handler may not call localtime.
inline CivilTime ToCivilTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to a proleptic Gregorian date, eras of 400 years from 0000-03-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  CivilTime time{};
  time.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  time.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest % 3600 / 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

// "YYYYMMDD-HHMMSS", the time stamp of dump names.
inline void AppendTimeStamp(FixedText& text, const CivilTime& time) {
  text.Unsigned(static_cast<std::uint64_t>(time.year), 4)
      .Unsigned(static_cast<std::uint64_t>(time.month), 2)
      .Unsigned(static_cast<std::uint64_t>(time.day), 2)
      .Append("-")
      .Unsigned(static_cast<std::uint64_t>(time.hour), 2)
      .Unsigned(static_cast<std::uint64_t>(time.minute), 2)
      .Unsigned(static_cast<std::uint64_t>(time.second), 2);
}

}  // namespace platform::text
