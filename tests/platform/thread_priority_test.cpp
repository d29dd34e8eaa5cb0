#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/thread/thread_priority.h"

namespace {

using platform::thread::CurrentThreadNiceness;
using platform::thread::RaiseCurrentThreadPriority;

// Where PulseAudio's own threads run when they may not use real time.
constexpr int kSoundNiceness = -11;

// Only the calling thread runs ahead afterwards; a privileged process gets
// the sound level, and a refusal leaves the thread as it was.
TEST(ThreadPriorityTest, RaisesOnlyTheCallingThread) {
  const int ordinary = CurrentThreadNiceness();
  bool raised = false;
  int niceness = 0;
  std::thread([&] {
    raised = RaiseCurrentThreadPriority();
    niceness = CurrentThreadNiceness();
  }).join();

  if (::geteuid() == 0) {
    EXPECT_TRUE(raised);
    EXPECT_EQ(niceness, std::min(ordinary, kSoundNiceness));
  } else if (raised) {
    EXPECT_LT(niceness, ordinary);
  } else {
    EXPECT_EQ(niceness, ordinary);
  }
  EXPECT_EQ(CurrentThreadNiceness(), ordinary);
  int fresh = 0;
  std::thread([&] { fresh = CurrentThreadNiceness(); }).join();
  EXPECT_EQ(fresh, ordinary);
}

}  // namespace
