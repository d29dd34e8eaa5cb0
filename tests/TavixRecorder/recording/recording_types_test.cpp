// The rings, records and clock that carry a recording between its threads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "recording/ABGRData.h"
#include "recording/HighPrecisionMilliseconds.h"
#include "recording/PcmData.h"
#include "recording/ProducerConsumerQueue.h"

namespace {

TEST(ProducerConsumerQueueTest, HoldsItsCapacityAndRefusesTheNext) {
  ProducerConsumerQueue<int> queue(20);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue.TryPush(int(i))) << i;
  int refused = 99;
  EXPECT_FALSE(queue.TryPush(std::move(refused)));
  EXPECT_EQ(queue.Count(), 20u);
  int out = -1;
  ASSERT_TRUE(queue.TryPop(out));
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(queue.TryPush(20));
  EXPECT_FALSE(queue.TryPush(21));
}

TEST(ProducerConsumerQueueTest, RefusedValueStaysWithTheCaller) {
  ProducerConsumerQueue<std::shared_ptr<int>> queue(1);
  ASSERT_TRUE(queue.TryPush(std::make_shared<int>(1)));
  auto kept = std::make_shared<int>(2);
  EXPECT_FALSE(queue.TryPush(std::move(kept)));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, 2);
}

TEST(ProducerConsumerQueueTest, CountAndOrderSurviveManyWraps) {
  ProducerConsumerQueue<int> queue(5);
  int next = 0;
  int expected = 0;
  // Depths 0..5 at every offset of the positions around the 6 slots.
  for (int round = 0; round < 40; ++round) {
    const int depth = round % 6;
    for (int i = 0; i < depth; ++i) ASSERT_TRUE(queue.TryPush(next++));
    EXPECT_EQ(queue.Count(), static_cast<std::uint32_t>(depth)) << "round " << round;
    for (int i = 0; i < depth; ++i) {
      int out = -1;
      ASSERT_TRUE(queue.TryPop(out));
      EXPECT_EQ(out, expected++);
      EXPECT_EQ(queue.Count(), static_cast<std::uint32_t>(depth - i - 1));
    }
    int none = 0;
    EXPECT_FALSE(queue.TryPop(none));
    // Shift the positions by one more so depth and offset vary independently.
    ASSERT_TRUE(queue.TryPush(next++));
    int out = -1;
    ASSERT_TRUE(queue.TryPop(out));
    EXPECT_EQ(out, expected++);
  }
}

TEST(ProducerConsumerQueueTest, ElementsLeftInsideAreDestroyedWithTheRing) {
  auto tracked = std::make_shared<int>(7);
  {
    ProducerConsumerQueue<std::shared_ptr<int>> queue(4);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.TryPush(std::shared_ptr<int>(tracked)));
    std::shared_ptr<int> out;
    ASSERT_TRUE(queue.TryPop(out));
    out.reset();
    EXPECT_EQ(tracked.use_count(), 3);
  }
  EXPECT_EQ(tracked.use_count(), 1);
}

TEST(ProducerConsumerQueueTest, PopsMoveSoundBlocksWithoutCopyingTheBytes) {
  ProducerConsumerQueue<PcmData> queue(2);
  PcmData block;
  block.data = std::make_shared<std::string>("abcd");
  block.bitsPerSample = 16;
  block.channels = 2;
  block.sampleRate = 44100;
  block.pts = 120;
  const std::string* bytes = block.data.get();
  ASSERT_TRUE(queue.TryPush(std::move(block)));
  PcmData out;
  ASSERT_TRUE(queue.TryPop(out));
  EXPECT_EQ(out.data.get(), bytes);
  EXPECT_EQ(out.data.use_count(), 1);
  EXPECT_EQ(out.pts, 120u);
}

TEST(ProducerConsumerQueueTest, ImpossibleStorageRaisesBadAlloc) {
  EXPECT_THROW(ProducerConsumerQueue<std::string>(0xFFFFFFFEu), std::bad_alloc);
}

TEST(ABGRDataTest, TakesAChunkAndStartsZeroed) {
  auto* frame = new ABGRData;
  ASSERT_NE(frame->data, nullptr);
  EXPECT_EQ(frame->width, 0);
  EXPECT_EQ(frame->height, 0);
  EXPECT_EQ(frame->size, 0u);
  EXPECT_EQ(frame->pts, 0u);
  // The whole chunk is writable.
  frame->data[0] = 1;
  frame->data[ABGRData::kChunkBytes - 1] = 2;
  delete frame;
  ABGRData::PurgePool();
}

TEST(ABGRDataTest, ReturnedChunksAreReused) {
  auto* first = new ABGRData;
  std::uint8_t* chunk = first->data;
  delete first;
  auto* second = new ABGRData;
  EXPECT_EQ(second->data, chunk);
  delete second;
  ABGRData::PurgePool();
}

TEST(ABGRDataTest, AFailedChunkLeavesTheFrameWithoutBuffer) {
  ABGRData::FailNextChunks(1);
  auto* frame = new ABGRData;
  EXPECT_EQ(frame->data, nullptr);
  delete frame;
  auto* next = new ABGRData;
  EXPECT_NE(next->data, nullptr);
  delete next;
  ABGRData::PurgePool();
}

TEST(HighPrecisionMillisecondsTest, CountsFromItsOriginOnTheSteadyClock) {
  const auto origin = HighPrecisionMilliseconds::Clock::now() - std::chrono::milliseconds(1500);
  HighPrecisionMilliseconds clock(origin);
  const double first = clock.Elapsed();
  EXPECT_GE(first, 1500.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(clock.Elapsed(), first + 5.0);
}

}  // namespace
