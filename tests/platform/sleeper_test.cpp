/*
 * Checks that, outside the simulation, the system sleeper neither scales durations nor sleeps for
 * less than it is asked.
 */
#include "platform/clock/sleeper.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The test's environment has no TAVIX_PLATFORM=sim: real time, unscaled.
TEST(SystemSleeper, OutsideTheSimulationTimeIsNotScaled) {
  EXPECT_EQ(platform::clock::TimeScale(), 1.0);
  auto& sleeper = platform::clock::SystemSleeper();
  EXPECT_EQ(sleeper.Scaled(60000ms), 60000ms);
  EXPECT_EQ(sleeper.Scaled(0ms), 0ms);
  const auto start = std::chrono::steady_clock::now();
  sleeper.Sleep(20ms);
  // steady_clock is used so that changes to the wall clock cannot alter what is measured, and only
  // a lower bound is checked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

}  // namespace
