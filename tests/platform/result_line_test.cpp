/*
 * Checks the result line that carries a 32-bit value out of a program. FormatResultLine writes the
 * value as "result=0x", eight upper-case hex digits and a line break. LastResultLine reads the
 * value back from the last well-formed such line in the whole output. ExitStatusOf turns a value
 * into a process exit status.
 */
#include "platform/process/result_line.h"

#include <gtest/gtest.h>

namespace {

namespace process = platform::process;

TEST(ResultLine, WritesAll32BitsInUpperCaseHex) {
  EXPECT_EQ(process::FormatResultLine(0x28E16534), "result=0x28E16534\n");
  // Negative values are written as their two's-complement bits, so -1 becomes eight F digits
  // rather than a minus sign.
  EXPECT_EQ(process::FormatResultLine(-1), "result=0xFFFFFFFF\n");
  EXPECT_EQ(process::FormatResultLine(-2), "result=0xFFFFFFFE\n");
  EXPECT_EQ(process::FormatResultLine(0x7FFFFFFF), "result=0x7FFFFFFF\n");
}

TEST(ResultLine, ReadsBackWhatItWrites) {
  // The last value is the most negative int32, so the round trip also covers a value with only the
  // sign bit set.
  for (std::int32_t value : {0, 1, -1, -2, 0x28E10000, 0x1FF70000, 0x7FFFFFFF,
                             static_cast<std::int32_t>(0x80000000u)}) {
    EXPECT_EQ(process::LastResultLine(process::FormatResultLine(value)), value) << value;
  }
}

TEST(ResultLine, TakesTheLastWellFormedLineOfTheWholeOutput) {
  struct Case {
    const char* output;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {"", std::nullopt},
      {"hello\nworld\n", std::nullopt},
      {"result=0x1\nresult=0x28E16534\n", 0x28E16534},
      {"result=0x28E16534\nmore text\n", 0x28E16534},
      {"a\r\nresult=0x28E10004\r\n", 0x28E10004},
      {"result=0x28E10004", 0x28E10004},                          // no final line break
      {"xresult=0x28E10004\n", std::nullopt},                     // not at a line's start
      {"result=0x28E10004 tail\n", std::nullopt},
      {"result=0x128E10004\n", std::nullopt},                     // more than 32 bits
      {"result=0x\n", std::nullopt},
      {"result=28E10004\n", std::nullopt},
      {"result=0x28E10000\nresult=0xZZ\n", 0x28E10000},
  };
  // In the last case the final line is malformed, so the answer falls back to the earlier
  // well-formed line instead of being lost.
  for (const auto& c : cases) EXPECT_EQ(process::LastResultLine(c.output), c.expected) << c.output;
}

TEST(ResultLine, ExitStatusKeepsSmallValuesAndMarksOthers) {
  struct Case {
    std::int32_t value;
    int status;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {127, 127}, {128, 125}, {-1, 255}, {-2, 254},
               {-4, 252}, {-128, 128}, {-129, 125}, {0x28E10003, 125}, {0x28E16534, 125}};
  // Values from -128 to 127 keep their low byte (-1 gives 255, -4 gives 252, -128 gives 128), and
  // every other value gives 125 (128, -129 and the large codes).
  for (const auto& c : cases) EXPECT_EQ(process::ExitStatusOf(c.value), c.status) << c.value;
}

}  // namespace
