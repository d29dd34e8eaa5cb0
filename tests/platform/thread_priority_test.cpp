// An encoder that gives way to the capture threads on a busy machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/thread/thread_priority.h"

namespace {

using platform::thread::CurrentThreadNiceness;
using platform::thread::LowerCurrentThreadPriority;

TEST(ThreadPriorityTest, LowersOnlyTheCallingThreadAndWhatItStartsAfterwards) {
  const int mine = CurrentThreadNiceness();
  int before = -100, lowered = -100, inherited = -100, sibling = -100;
  std::thread worker([&] {
    before = CurrentThreadNiceness();
    ASSERT_TRUE(LowerCurrentThreadPriority(5));
    lowered = CurrentThreadNiceness();
    std::thread child([&] { inherited = CurrentThreadNiceness(); });
    child.join();
  });
  worker.join();
  std::thread other([&] { sibling = CurrentThreadNiceness(); });
  other.join();

  EXPECT_EQ(before, mine);
  EXPECT_EQ(lowered, std::min(19, mine + 5));
  EXPECT_EQ(inherited, lowered);
  EXPECT_EQ(sibling, mine);
  EXPECT_EQ(CurrentThreadNiceness(), mine);
}

TEST(ThreadPriorityTest, StopsAtTheLowestPriority) {
  int reached = -100;
  std::thread worker([&] {
    ASSERT_TRUE(LowerCurrentThreadPriority(15));
    ASSERT_TRUE(LowerCurrentThreadPriority(15));
    reached = CurrentThreadNiceness();
  });
  worker.join();
  EXPECT_EQ(reached, 19);
}

}  // namespace
