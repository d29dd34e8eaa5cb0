/*
 * Checks LogRecord, which gathers text through stream() and, when the record ends, hands that text
 * to the callback in a LogCallbackSlot along with the file, line, short function name and level.
 * The callback is taken from the slot when the record is made, so a later Set on the slot does not
 * change where a record in progress goes.
 */
#include "platform/log/log_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::log::LogCallbackSlot;
using platform::log::LogRecord;

struct Seen {
  std::string file;
  int line;
  std::string function;
  int level;
  std::string message;
};
// Filled by the two callbacks and cleared in SetUp, so each test starts empty.
std::vector<Seen> g_seen;
std::vector<Seen> g_other;

void Remember(const char* file, int line, const char* function, int level, const char* message) {
  g_seen.push_back({file, line, function, level, message});
}
void RememberOther(const char* file, int line, const char* function, int level,
                   const char* message) {
  g_other.push_back({file, line, function, level, message});
}

class LogRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_other.clear();
  }
  LogCallbackSlot slot_;
};

TEST_F(LogRecordTest, HandsTheWholeLineToTheCallbackWhenItEnds) {
  slot_.Set(&Remember);
  // The full function signature is cut to its qualified name, without return type or parameters.
  LogRecord(slot_, "src\\mix\\MixerImpl", 42, "int audiomixer::PCMMixer::TryInit(int)", 3,
            nullptr)
          .stream()
      << "bits " << 16 << " 中文";
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].file, "src\\mix\\MixerImpl");
  EXPECT_EQ(g_seen[0].line, 42);
  EXPECT_EQ(g_seen[0].function, "audiomixer::PCMMixer::TryInit");
  EXPECT_EQ(g_seen[0].level, 3);
  EXPECT_EQ(g_seen[0].message, "bits 16 中文");
}

TEST_F(LogRecordTest, WithoutACallbackNothingIsDelivered) {
  LogRecord(slot_, "f", 1, "F", 1, nullptr).stream() << "dropped";
  slot_.Set(&Remember);
  // Setting null empties the slot, so the second record is dropped too.
  slot_.Set(nullptr);
  LogRecord(slot_, "f", 2, "F", 1, nullptr).stream() << "dropped too";
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(LogRecordTest, UsesTheCallbackSetWhenTheRecordWasMade) {
  {
    LogRecord madeWithoutCallback(slot_, "f", 1, "F", 1, nullptr);
    slot_.Set(&Remember);
    madeWithoutCallback.stream() << "x";
  }
  EXPECT_TRUE(g_seen.empty());
  {
    LogRecord madeWithFirst(slot_, "f", 2, "F", 1, nullptr);
    // Switching to RememberOther after the record was made does not redirect it.
    slot_.Set(&RememberOther);
    madeWithFirst.stream() << "y";
  }
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, "y");
  EXPECT_TRUE(g_other.empty());
}

}  // namespace
