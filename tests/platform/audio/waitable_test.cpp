/*
 * Tests the wait primitives. WaitForAny returns the list index of the first signalled object, or
 * kWaitTimeout. Events are tested in manual-reset and auto-reset modes, and across threads.
 * PeriodicTimer is tested on a VirtualClock that moves only when advanced, and on the real
 * SteadyClock. A zero timeout only polls.
 */
#include "platform/audio/waitable.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::audio::Event;
using platform::audio::kWaitTimeout;
using platform::audio::PeriodicTimer;
using platform::audio::VirtualClock;
using platform::audio::WaitForAny;

// As the test shows, a manual-reset event stays signalled through any number of waits until Reset.
// An auto-reset event is consumed by the first wait that sees it.
TEST(SoundEventTest, ManualResetStaysSetAutoResetIsTakenByOneWait) {
  Event manual(true);
  Event automatic(false);
  manual.Set();
  automatic.Set();
  EXPECT_EQ(WaitForAny({&manual}, 0ms), 0);
  EXPECT_EQ(WaitForAny({&manual}, 0ms), 0);
  EXPECT_EQ(WaitForAny({&automatic}, 0ms), 0);
  EXPECT_EQ(WaitForAny({&automatic}, 0ms), kWaitTimeout);
  manual.Reset();
  EXPECT_EQ(WaitForAny({&manual}, 0ms), kWaitTimeout);
}

TEST(SoundEventTest, FirstSignalledObjectInListOrderWins) {
  Event first(true);
  Event second(true);
  second.Set();
  // Only the second event is set, so the result is index 1.
  EXPECT_EQ(WaitForAny({&first, &second}, 0ms), 1);
  first.Set();
  // With both set, the earlier list position wins, whatever the order they were set in.
  EXPECT_EQ(WaitForAny({&first, &second}, 0ms), 0);
}

TEST(SoundEventTest, WaitWakesWhenAnotherThreadSets) {
  Event event(true);
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.Set();
  });
  // 10 s only bounds a hang; the wait returns as soon as the other thread sets the event, after
  // about 20 ms.
  EXPECT_EQ(WaitForAny({&event}, 10s), 0);
  setter.join();
}

TEST(SoundTimerTest, VirtualTimerIsDueOnlyWhenTheClockPassesItsTimes) {
  VirtualClock clock;
  PeriodicTimer timer(clock);
  // First due at 5 ms, then every 5 ms.
  timer.Arm(5000us, 5ms);
  EXPECT_EQ(WaitForAny({&timer}, 0ms), kWaitTimeout);
  clock.Advance(4999us);
  EXPECT_EQ(WaitForAny({&timer}, 0ms), kWaitTimeout);
  clock.Advance(1us);
  EXPECT_EQ(WaitForAny({&timer}, 0ms), 0);
  EXPECT_EQ(WaitForAny({&timer}, 0ms), kWaitTimeout);  // auto-reset
  // Several periods that passed unseen count once.
  clock.Advance(17ms);
  // At 22 ms the times 10, 15 and 20 ms have all passed, yet they give a single signal. The
  // schedule stays on the 5 ms grid.
  EXPECT_EQ(WaitForAny({&timer}, 0ms), 0);
  EXPECT_EQ(WaitForAny({&timer}, 0ms), kWaitTimeout);
  clock.Advance(3ms);  // now 25 ms: the next time was 25 ms
  EXPECT_EQ(WaitForAny({&timer}, 0ms), 0);
  timer.Cancel();
  clock.Advance(1s);
  // After Cancel, no time becomes due however far the clock moves.
  EXPECT_EQ(WaitForAny({&timer}, 0ms), kWaitTimeout);
}

// Advancing the clock from another thread must wake a waiter that is already blocked, not just
// change what later polls see.
TEST(SoundTimerTest, AdvancingTheClockWakesAWaitingThread) {
  VirtualClock clock;
  PeriodicTimer timer(clock);
  timer.Arm(1000us, 1ms);
  std::thread mover([&] {
    std::this_thread::sleep_for(20ms);
    clock.Advance(1ms);
  });
  EXPECT_EQ(WaitForAny({&timer}, 10s), 0);
  mover.join();
}

TEST(SoundTimerTest, RealTimerFiresRepeatedly) {
  PeriodicTimer timer(platform::audio::SteadyClock::Instance());
  timer.Arm(1000us, 1ms);
  // Each wait takes one 1 ms period of the real clock; three in a row show the timer rearms
  // itself.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForAny({&timer}, 10s), 0);
}

TEST(SoundTimerTest, UnarmedTimerTimesOut) {
  PeriodicTimer timer(platform::audio::SteadyClock::Instance());
  // An unarmed timer never signals, so the wait ends by its 10 ms timeout.
  EXPECT_EQ(WaitForAny({&timer}, 10ms), kWaitTimeout);
}

}  // namespace
