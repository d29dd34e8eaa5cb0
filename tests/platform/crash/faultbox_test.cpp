/*
 * Checks the crash-report record and the text helpers used on a crash path. CopyToField writes
 * wide text into fixed UTF-16LE fields of CrashReportInfo, and the tests inspect the record's raw
 * bytes directly. FixedText formats numbers and time stamps into a caller's buffer and cuts
 * whatever does not fit. In simulated mode, InitSDK records its arguments and installs nothing.
 * That mode is a process-wide switch, so its test turns it on, clears earlier calls and turns it
 * off again at the end.
 */
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/crash/faultbox.h"
#include "platform/text/signal_safe_text.h"

namespace {

using faultbox::CrashReportInfo;
using platform::crash::CopyToField;
using platform::crash::FieldText;

// The UTF-16LE bytes of an ASCII text.
std::vector<unsigned char> Utf16Le(const std::string& text) {
  std::vector<unsigned char> bytes;
  // Only meant for ASCII: each char becomes its own byte followed by a zero byte, so a
  // two-character text gives four bytes.
  for (char c : text) {
    bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0);
  }
  return bytes;
}

TEST(CrashReportInfoTest, FieldsAreUtf16LittleEndianAtTheirOffsetsAndTheRestIsZero) {
  CrashReportInfo info{};
  ASSERT_TRUE(CopyToField(info.appKey, 64, L"7de1b0d25d8a29689a0a85796f42f9840d46e167"));
  ASSERT_TRUE(CopyToField(info.fileVersion, 64, L"10.0.65535.0"));
  ASSERT_TRUE(CopyToField(info.machineId, 64, L"44f2257f1bf93b90789777d80c763c9f"));

  unsigned char bytes[sizeof info];
  std::memcpy(bytes, &info, sizeof info);
  // The record is 904 bytes. The three fields checked start at byte offsets 0, 128 and 256, which
  // are 64 two-byte units apart.
  ASSERT_EQ(sizeof bytes, 904u);
  std::vector<bool> written(sizeof bytes, false);
  const struct {
    std::size_t offset;
    std::string text;
  } fields[] = {{0, "7de1b0d25d8a29689a0a85796f42f9840d46e167"}, {128, "10.0.65535.0"},
                {256, "44f2257f1bf93b90789777d80c763c9f"}};
  for (const auto& field : fields) {
    const auto expected = Utf16Le(field.text);
    EXPECT_EQ(std::vector<unsigned char>(bytes + field.offset, bytes + field.offset + expected.size()), expected)
        << field.text;
    // Marks the text's bytes so that the loop below demands zero everywhere else: the terminators,
    // the unused tails and every byte outside the three texts.
    for (std::size_t i = 0; i < expected.size(); ++i) written[field.offset + i] = true;
  }
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    if (!written[i]) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

TEST(CrashReportInfoTest, LongTextIsCutTo63UnitsAndStaysTerminated) {
  CrashReportInfo info{};
  const std::wstring seventy(70, L'k');
  // 70 units go into a 64-unit field. 63 are kept, one slot stays for the terminator, and false
  // reports the cut.
  EXPECT_FALSE(CopyToField(info.appKey, 64, seventy.c_str()));
  EXPECT_EQ(FieldText(info.appKey, 64), std::wstring(63, L'k'));
  EXPECT_EQ(info.appKey[63], u'\0');
  EXPECT_EQ(info.fileVersion[0], u'\0') << "nothing spills into the next field";

  // A character outside the BMP takes two units and is never split.
  std::wstring edge(62, L'a');
  // 62 units plus a two-unit pair makes 64, but only 63 fit before the terminator. The whole pair
  // is therefore dropped rather than half of it.
  edge += L'\U0001F600';
  EXPECT_FALSE(CopyToField(info.machineId, 64, edge.c_str()));
  EXPECT_EQ(FieldText(info.machineId, 64), std::wstring(62, L'a'));
  // Three units fit, so the pair is kept whole and the copy reports success.
  EXPECT_TRUE(CopyToField(info.machineId, 64, L"\U0001F600x"));
  EXPECT_EQ(FieldText(info.machineId, 64), L"\U0001F600x");
}

TEST(SignalSafeTextTest, NumbersAndTimeStamps) {
  char buffer[128];
  platform::text::FixedText text(buffer, sizeof buffer);
  // Chained calls on one buffer. The most negative int64 must print in full, Unsigned(7, 3) pads
  // to three digits, and Hex writes 16 zero-padded digits after 0x.
  text.Decimal(std::numeric_limits<std::int64_t>::min()).Append(" ").Decimal(0).Append(" ").Unsigned(7, 3);
  text.Append(" ").Hex(0xdeadbeef);
  EXPECT_STREQ(text.data(), "-9223372036854775808 0 007 0x00000000deadbeef");

  const struct {
    std::int64_t seconds;
    const char* stamp;
  } cases[] = {{0, "19700101-000000"},           {-1, "19691231-235959"},
               {951782400, "20000229-000000"},   {1709251199, "20240229-235959"},
               {4102531199, "21000101-235959"},  {253402300799, "99991231-235959"}};
  // The cases cover the epoch, one second before it, the leap days of 2000 and 2024, the first day
  // of 2100 and the last second of year 9999.
  for (const auto& c : cases) {
    char stamp[32];
    platform::text::FixedText out(stamp, sizeof stamp);
    platform::text::AppendTimeStamp(out, platform::text::ToCivilTime(c.seconds));
    EXPECT_STREQ(out.data(), c.stamp) << c.seconds;
  }
}

TEST(SignalSafeTextTest, CutsWhatDoesNotFit) {
  char buffer[6];
  platform::text::FixedText text(buffer, sizeof buffer);
  // Six bytes hold five characters and a terminator, so after "abc" only "12" of 12345 fits.
  text.Append("abc").Unsigned(12345);
  EXPECT_STREQ(text.data(), "abc12");
  EXPECT_EQ(text.size(), 5u);
}

const wchar_t* TestCallback() { return L"crashed"; }

TEST(SimulatedCrashReportsTest, RecordsTheCallAndInstallsNothing) {
  // A process-wide switch, turned back off at the end so that later tests run without it.
  platform::crash::UseSimulatedCrashReports(true);
  platform::crash::ClearSimulatedInitCalls();
  CrashReportInfo info{};
  CopyToField(info.fileVersion, 64, L"1.0.0.0");
  // In simulated mode the call returns 0 and is only recorded.
  EXPECT_EQ(faultbox::InitSDK(L"C:\\Users\\x\\AppData\\Roaming\\TavixRecorder\\Faultbox\\", info, TestCallback), 0);

  const auto calls = platform::crash::SimulatedInitCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].dumpFolder, L"C:\\Users\\x\\AppData\\Roaming\\TavixRecorder\\Faultbox\\");
  // A byte-for-byte comparison, so the recorded copy must match the passed record in every field
  // and every zeroed byte.
  EXPECT_EQ(std::memcmp(&calls[0].info, &info, sizeof info), 0);
  EXPECT_EQ(calls[0].onDump, &TestCallback);

  struct sigaction current {};
  // A null new action only reads the current one. It must still be the default, so nothing was
  // installed for SIGSEGV.
  sigaction(SIGSEGV, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  platform::crash::UseSimulatedCrashReports(false);
}

}  // namespace
