/*
 * Answers locale and time questions from the environment and the C runtime. The locale is the
 * first non-empty of LC_ALL, LC_MESSAGES and LANG, cut before any "." or "@", and is then looked
 * up in a table built once from the included list. Times are converted with localtime_r and
 * gmtime_r, and the start of a year is worked out by day arithmetic.
 */
#include "platform/machine/machine.h"

#include <time.h>

#include <cstdlib>
#include <map>

namespace platform::machine {
namespace {

std::string FirstSetLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so LANG="" falls through to "C".
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// "zh_CN.UTF-8@variant" -> "zh_CN"
std::string LocaleWithoutCodeSet(const std::string& locale) {
  return locale.substr(0, locale.find_first_of(".@"));
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the year before, which puts the leap day last.
  year -= month <= 2;
  // Floor division, so negative years fall into the right 400-year era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Worked example, 1970-01-01: year 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080,
  // giving 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::uint16_t LanguageIdOfLocale(const std::string& locale) {
  const std::string name = LocaleWithoutCodeSet(locale);
  static const std::map<std::string, std::uint16_t> kTable = {
#include "platform/machine/windows_language_ids.inc"
  };
  const auto found = kTable.find(name);
  return found == kTable.end() ? kLocaleCustomUnspecified : found->second;
}

std::string UserLocaleName() { return LocaleWithoutCodeSet(FirstSetLocale()); }

std::uint16_t UserDefaultLanguageId() { return LanguageIdOfLocale(UserLocaleName()); }

int LocalHourAt(std::int64_t secondsSince1970) {
  ::tzset();  // TZ may have changed since the last call
  const time_t moment = static_cast<time_t>(secondsSince1970);
  struct tm local {};
  // A failed conversion reads as hour 0.
  if (::localtime_r(&moment, &local) == nullptr) return 0;
  return local.tm_hour;
}

std::int64_t StartOfUtcYear(std::int64_t secondsSince1970) {
  const time_t moment = static_cast<time_t>(secondsSince1970);
  struct tm utc {};
  if (::gmtime_r(&moment, &utc) == nullptr) return 0;
  // A failed conversion returns 0, the same as the year 1970.
  return DaysFromCivil(utc.tm_year + 1900, 1, 1) * 86400;
}

// There is never a record on this build.
std::optional<WindowsVersionRecord> QueryWindowsVersion() { return std::nullopt; }

}  // namespace platform::machine
