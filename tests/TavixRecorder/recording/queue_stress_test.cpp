// The ring's two ends on two threads: every element arrives once, in order,
// and the race detector finds nothing to report.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "recording/ProducerConsumerQueue.h"

namespace {

TEST(ProducerConsumerQueueStressTest, TwoThreadsPassEveryElementInOrder) {
  constexpr std::uint32_t kElements = 200000;
  ProducerConsumerQueue<std::unique_ptr<std::uint32_t>> queue(20);
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kElements;) {
      auto value = std::make_unique<std::uint32_t>(i);
      if (queue.TryPush(std::move(value))) {
        ++i;
      } else {
        ASSERT_NE(value, nullptr);
        std::this_thread::yield();
      }
    }
  });
  std::uint32_t expected = 0;
  std::uint64_t sum = 0;
  while (expected < kElements) {
    std::unique_ptr<std::uint32_t> out;
    if (queue.TryPop(out)) {
      ASSERT_EQ(*out, expected);
      sum += *out;
      ++expected;
    } else {
      EXPECT_LE(queue.Count(), 20u);
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(sum, std::uint64_t(kElements) * (kElements - 1) / 2);
  EXPECT_EQ(queue.Count(), 0u);
}

}  // namespace
