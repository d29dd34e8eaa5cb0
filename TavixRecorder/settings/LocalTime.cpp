/*
 * Writes a local time in the zero-padded year-month-day_hour-minute-second form that file names
 * use, from a given tm or from now.
 */
#include "settings/LocalTime.h"

#include <cstdio>

std::string FormatLocalTime(const std::tm& time) {
  char buffer[64];
  // tm counts years from 1900 and months from 0, hence the two offsets.
  std::snprintf(buffer, sizeof(buffer), "%4d-%02d-%02d_%02d-%02d-%02d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return buffer;
}

std::string GetLocalTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return FormatLocalTime(local);
}
