/*
 * Checks the platform's machine queries: locale names and locale environment variables map to
 * numeric language identifiers, TZ strings give local hours, and system-file fields are parsed.
 * The MachineRootTest fixture points ALLUSERSPROFILE at a temporary folder and clears
 * TAVIX_PLATFORM. This lets registry reads under the LocalMachine root fall back to /proc/cpuinfo
 * and /etc/os-release until a value is stored. Once a value is stored, it answers instead. With
 * TAVIX_PLATFORM set to "sim", only stored values answer.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/fs/paths.h"
#include "platform/registry/machine_values.h"
#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

namespace {

namespace machine = platform::machine;
namespace reg = platform::registry;
using testsupport::ScopedEnvironment;

// Each locale's codeset (".UTF-8", ".GB2312", ".KOI8-R") and modifier ("@euro", "@latin") is
// passed whole. "C", "C.UTF-8" and "POSIX" share one identifier. Unknown locales and the empty
// string give kLocaleCustomUnspecified.
TEST(LanguageIdTest, LocaleTable) {
  struct Case {
    const char* locale;
    std::uint16_t id;
  } cases[] = {
      {"zh_CN.UTF-8", 0x0804}, {"zh_HK.UTF-8", 0x0C04}, {"zh_MO", 0x1404},
      {"zh_SG.GB2312", 0x1004}, {"zh_TW.UTF-8", 0x0404}, {"en_US.UTF-8", 0x0409},
      {"en_GB.UTF-8", 0x0809}, {"en_AU", 0x0C09}, {"en_CA.UTF-8", 0x1009},
      {"en_IN", 0x4009},       {"de_DE.UTF-8@euro", 0x0407}, {"C", 0x0409},
      {"C.UTF-8", 0x0409},     {"POSIX", 0x0409}, {"fr_FR.UTF-8", 0x040C},
      {"ja_JP.UTF-8", 0x0411}, {"en_NZ", 0x1409}, {"es_ES.UTF-8", 0x0C0A},
      {"es_MX", 0x080A},       {"pt_BR.UTF-8", 0x0416}, {"ru_RU.KOI8-R", 0x0419},
      {"ar_SA", 0x0401},       {"sr_RS@latin", 0x281A}, {"syr", 0x045A},
      {"yue_HK", machine::kLocaleCustomUnspecified}, {"ca_AD", machine::kLocaleCustomUnspecified},
      {"", machine::kLocaleCustomUnspecified},
  };
  // The locale is streamed with a failure, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(machine::LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

// Every locale of the system's list that has an identifier shares the
// primary language (the low ten bits) with the other territories of its
// language, and the widely used ones all have one.
TEST(LanguageIdTest, TheSystemsLocalesMapConsistently) {
  std::ifstream supported("/usr/share/i18n/SUPPORTED");
  // Systems without the list skip the test instead of failing it.
  if (!supported) GTEST_SKIP() << "the system lists no locales";
  std::map<std::string, std::uint16_t> primaryOfLanguage;
  std::set<std::string> identified;
  std::string line;
  while (std::getline(supported, line)) {
    // Keeps the text before the first space, dot or '@'. For example, "de_DE.UTF-8 UTF-8" becomes
    // "de_DE". A line with none of them is kept whole.
    const std::string locale = line.substr(0, line.find_first_of(" .@"));
    const std::uint16_t id = machine::LanguageIdOfLocale(locale);
    // Locales without an identifier are neither counted nor compared.
    if (id == machine::kLocaleCustomUnspecified) continue;
    identified.insert(locale);
    // The language is the part before '_'. A locale without '_', such as "syr", is its own
    // language.
    const std::string language = locale.substr(0, locale.find('_'));
    // The first locale seen fixes the language's primary part, and every later one must match it.
    // For example, zh_CN gives 0x0804 & 0x3FF = 0x004, and zh_TW gives 0x0404 & 0x3FF = 0x004.
    const auto [known, added] = primaryOfLanguage.emplace(language, id & 0x3FF);
    if (!added) {
      EXPECT_EQ(known->second, id & 0x3FF) << locale;
    }
  }
  for (const char* locale : {"fr_FR", "de_AT", "it_IT", "ja_JP", "ko_KR", "en_NZ", "nl_NL",
                             "pl_PL", "tr_TR", "vi_VN", "th_TH", "he_IL", "hi_IN", "sv_SE"}) {
    EXPECT_EQ(identified.count(locale), 1u) << locale;
  }
  // Requires that more than 150 distinct locales of the list have an identifier.
  EXPECT_GT(identified.size(), 150u);
}

TEST(LanguageIdTest, LcAllThenLcMessagesThenLang) {
  ScopedEnvironment env;
  env.Set("LC_ALL", "zh_TW.UTF-8");
  env.Set("LC_MESSAGES", "en_GB.UTF-8");
  env.Set("LANG", "de_DE.UTF-8");
  // LC_ALL overrides both LC_MESSAGES and LANG, and the locale name drops the codeset.
  EXPECT_EQ(machine::UserDefaultLanguageId(), 0x0404);
  EXPECT_EQ(machine::UserLocaleName(), "zh_TW");
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides next.
  env.Set("LC_ALL", "");
  EXPECT_EQ(machine::UserDefaultLanguageId(), 0x0809);
  EXPECT_EQ(machine::UserLocaleName(), "en_GB");
  // Passing nullptr removes the variable, so LANG decides. The "@euro" modifier is dropped from
  // the name.
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", "de_DE@euro");
  EXPECT_EQ(machine::UserDefaultLanguageId(), 0x0407);
  EXPECT_EQ(machine::UserLocaleName(), "de_DE");
  env.Set("LANG", nullptr);
  // With none of the three set, the identifier is 0x0409 and the name is "C".
  EXPECT_EQ(machine::UserDefaultLanguageId(), 0x0409);
  EXPECT_EQ(machine::UserLocaleName(), "C");
}

TEST(TimeZoneTest, LocalHourAtTheStartOfTheYear) {
  ScopedEnvironment env;
  // 2026-01-01 00:00 UTC, and a moment in the middle of that year.
  EXPECT_EQ(machine::StartOfUtcYear(1781000000), 1767225600);
  // A moment already at the start of a UTC year maps to itself, and 0 maps to 0.
  EXPECT_EQ(machine::StartOfUtcYear(1767225600), 1767225600);
  EXPECT_EQ(machine::StartOfUtcYear(0), 0);
  struct Case {
    const char* tz;
    int hour;
  } cases[] = {
      {"XST-8", 8}, {"UTC0", 0}, {"EST5", 19}, {"IST-5:30", 5}, {"LINT-14", 14}, {"BIT12", 12},
      {"Asia/Singapore", 8}, {"Asia/Shanghai", 8},
  };
  for (const Case& c : cases) {
    env.Set("TZ", c.tz);
    EXPECT_EQ(machine::LocalHourAt(1767225600), c.hour) << c.tz;
  }
  // The zone data is historical: Singapore kept +7:30 in 1970.
  env.Set("TZ", "Asia/Singapore");
  EXPECT_EQ(machine::LocalHourAt(0), 7);
}

TEST(WindowsVersionTest, LinuxHasNoVersionRecord) {
  // Linux has no such record, so the optional is empty.
  EXPECT_FALSE(machine::QueryWindowsVersion().has_value());
}

TEST(MachineValuesTest, FieldsOfTheSystemFiles) {
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Core(TM) i5 CPU  \n"
      "\nprocessor\t: 1\nmodel name\t: other\n";
  // Surrounding spaces are trimmed, and the first processor block's value wins over the second
  // one's "other".
  EXPECT_EQ(reg::CpuInfoField(cpuinfo, "model name"), "Intel(R) Core(TM) i5 CPU");
  // A missing field gives an empty string, not an error.
  EXPECT_EQ(reg::CpuInfoField(cpuinfo, "flags"), "");
  const std::string osRelease =
      "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  // Surrounding quotes are removed, unquoted values come back as written, and a missing key gives
  // an empty string.
  EXPECT_EQ(reg::OsReleaseField(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(reg::OsReleaseField(osRelease, "ID"), "debian");
  EXPECT_EQ(reg::OsReleaseField(osRelease, "VERSION"), "");
}

class MachineRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh folder, so nothing stored by one test reaches another.
    env_.Set("ALLUSERSPROFILE", (folder_.path() + "/machine").c_str());
    // Removing the variable selects the real system as the fallback, not the simulation.
    env_.Set("TAVIX_PLATFORM", nullptr);
  }
  testsupport::TempFolder folder_;
  ScopedEnvironment env_;
};

constexpr char kCpuKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST_F(MachineRootTest, SystemAnswersWhenTheStoreHoldsNothing) {
  std::string cpuinfo, osRelease;
  using platform::fs::kSystemFileMaxBytes;
  ASSERT_TRUE(platform::fs::ReadWholeFile("/proc/cpuinfo", &cpuinfo, kSystemFileMaxBytes));
  ASSERT_TRUE(platform::fs::ReadWholeFile("/etc/os-release", &osRelease, kSystemFileMaxBytes));
  const auto cpu = reg::QueryValue(reg::Root::LocalMachine, kCpuKey, "ProcessorNameString");
  const std::string expectedCpu = reg::CpuInfoField(cpuinfo, "model name");
  // A CPU value exists only when cpuinfo has a non-empty model name, so the test accepts either
  // case.
  ASSERT_EQ(cpu.has_value(), !expectedCpu.empty());
  if (cpu) {
    EXPECT_EQ(cpu->text, expectedCpu);
  }
  // The lowercase "productname" still finds the value, so value names match without regard to
  // case.
  const auto product = reg::QueryValue(reg::Root::LocalMachine, kVersionKey, "productname");
  ASSERT_TRUE(product);
  EXPECT_EQ(product->text, reg::OsReleaseField(osRelease, "PRETTY_NAME"));
  // Only these values, only under the machine root.
  EXPECT_FALSE(reg::QueryValue(reg::Root::CurrentUser, kVersionKey, "ProductName"));
  EXPECT_FALSE(reg::QueryValue(reg::Root::LocalMachine, kVersionKey, "CurrentBuild"));
}

TEST_F(MachineRootTest, TheStoreWinsAndTheSimulationHasOnlyTheStore) {
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine, kVersionKey, "ProductName", "Windows 7 Professional"));
  EXPECT_EQ(reg::QueryValue(reg::Root::LocalMachine, kVersionKey, "ProductName")->text,
            "Windows 7 Professional");
  // A stored empty string still wins over PRETTY_NAME. Whether a value is stored decides, not
  // whether it is empty.
  ASSERT_TRUE(reg::SetString(reg::Root::LocalMachine, kVersionKey, "ProductName", ""));
  EXPECT_EQ(reg::QueryValue(reg::Root::LocalMachine, kVersionKey, "ProductName")->text, "");
  env_.Set("TAVIX_PLATFORM", "sim");
  // Under the simulation nothing falls back to the system, and the CPU value was never stored.
  EXPECT_FALSE(reg::QueryValue(reg::Root::LocalMachine, kCpuKey, "ProcessorNameString"));
}

}  // namespace
