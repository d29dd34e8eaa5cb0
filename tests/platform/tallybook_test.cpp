/*
 * Checks that TallyBook writes each accumulated record as one JSON line in tallybook.jsonl, in the
 * folder the logger was started with, and that HostProbe takes the PC serial from the environment
 * under the simulation. The fixture starts the logger in a fresh temporary folder before each test
 * and shuts it down afterwards. Records() reads that file whole, so each test sees only its own
 * lines.
 */
#include "platform/tallybook/tallybook.h"

#include <gtest/gtest.h>

#include "platform/hostprobe/hostprobe.h"
#include "platform/log/logging.h"
#include "tests/support/child_process.h"

namespace {

class TallyBookTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp stops the test before its body runs if the logger cannot start in this
  // folder.
  void SetUp() override { ASSERT_EQ(InitLogger("VazuzuriDu41", folder_.path(), 1024, 1024), 0); }
  // The logger is shut down after each test so that the next SetUp can start it again in a new
  // folder.
  void TearDown() override { platform::log::ShutdownLogger(); }
  std::string Records() { return testsupport::ReadFile(folder_.path() + "/tallybook.jsonl"); }

  testsupport::TempFolder folder_;
};

TEST_F(TallyBookTest, WritesOneJsonLinePerRecordWithTheAttributesInOrder) {
  TallyBook book;
  book.Init("c05f8b3e2a917d46e0b5a8c3f2d1e7b94a6c0d58", "3.0", 1);
  book.AccumulateDictionary("check", {{"retType", "Failed_NotFindTouch"},
                                      {"retValue", "-1"},
                                      {"sn", "SN-1"},
                                      {"record", "SN-1:-1"}});
  // The keys are given as z and then a, so the expected text shows that attributes keep the order
  // they were given in and are not sorted.
  book.AccumulateDictionary("update", {{"z", "1"}, {"a", "2"}});
  const std::string records = Records();
  const auto firstEnd = records.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string first = records.substr(0, firstEnd);
  EXPECT_NE(first.find("\"version\":\"3.0\",\"flag\":1,\"event\":\"check\",\"attributes\":"
                       "{\"retType\":\"Failed_NotFindTouch\",\"retValue\":\"-1\",\"sn\":\"SN-1\","
                       "\"record\":\"SN-1:-1\"}}"),
            std::string::npos)
      << first;
  EXPECT_NE(records.find("\"event\":\"update\",\"attributes\":{\"z\":\"1\",\"a\":\"2\"}}\n",
                         firstEnd),
            std::string::npos);
  EXPECT_EQ(records.back(), '\n');
  // The key passed to Init must not appear anywhere in the written records.
  EXPECT_EQ(records.find("c05f8b3e"), std::string::npos) << "the application key is kept out";
}

TEST_F(TallyBookTest, EscapesWhatWouldBreakTheLine) {
  TallyBook book;
  book.Init("key", "3.0", 1);
  book.AccumulateDictionary("check", {{"sn", "a\"b\\c\nd\x01"}});
  EXPECT_NE(Records().find("\"sn\":\"a\\\"b\\\\c\\nd\\u0001\""), std::string::npos) << Records();
}

TEST_F(TallyBookTest, RecordsBeforeInitAreDropped) {
  TallyBook book;
  book.AccumulateDictionary("check", {{"retType", "x"}});
  // A record accumulated before Init writes nothing at all.
  EXPECT_EQ(Records(), "");
}

TEST(HostProbe, SimulationTakesTheSerialFromTheEnvironment) {
  setenv("TAVIX_PLATFORM", "sim", 1);
  setenv("TAVIX_SIM_PC_SN", "PC-0042", 1);
  EXPECT_EQ(HostProbe::GetPcSn(), "PC-0042");
  unsetenv("TAVIX_SIM_PC_SN");
  // With the simulation on and no serial variable set, the answer is empty; it does not fall back
  // to the real machine.
  EXPECT_EQ(HostProbe::GetPcSn(), "");
  unsetenv("TAVIX_PLATFORM");
  // The real answer depends on the machine; it is never a line with its break.
  const std::string real = HostProbe::GetPcSn();
  EXPECT_EQ(real.find('\n'), std::string::npos);
}

}  // namespace
