// The rings, records and clock that carry a recording between its threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "platform/memory/pages.h"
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

// Virtual size of this process, from the kernel's status of it.
std::uint64_t VirtualBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::uint64_t kilobytes = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

TEST(ABGRDataTest, TheFirstFrameReservesAFewChunksNotAGigabyte) {
  ABGRData::PurgePool();
  const std::uint64_t before = VirtualBytes();
  ASSERT_GT(before, 0u);
  auto* frame = new ABGRData;
  ASSERT_NE(frame->data, nullptr);
  const std::uint64_t after = VirtualBytes();
  EXPECT_LE(after - before, 4 * ABGRData::kChunkBytes);
  delete frame;
  ABGRData::PurgePool();
}

TEST(ABGRDataTest, AFullRingAndTheFramesInFlightAllGetDistinctChunks) {
  // The ring holds 20 frames; the capture and the encoder hold one each.
  std::vector<std::unique_ptr<ABGRData>> frames;
  std::set<std::uint8_t*> chunks;
  for (int i = 0; i < 22; ++i) {
    frames.push_back(std::make_unique<ABGRData>());
    ASSERT_NE(frames.back()->data, nullptr) << i;
    frames.back()->data[ABGRData::kChunkBytes - 1] = static_cast<std::uint8_t>(i);
    chunks.insert(frames.back()->data);
  }
  EXPECT_EQ(chunks.size(), frames.size());
  for (int i = 0; i < 22; ++i) EXPECT_EQ(frames[i]->data[ABGRData::kChunkBytes - 1], i);
  frames.clear();
  ABGRData::PurgePool();
}

// A display larger than a standard chunk gets frames of its own size; only
// it pays for them, and a frame made before the change keeps its chunk.
TEST(ABGRDataTest, ChunksFitADisplayLargerThanTheStandardChunk) {
  constexpr std::size_t kFiveK = 5120u * 2880u * 4u;
  auto* before = new ABGRData;
  ASSERT_NE(before->data, nullptr);
  EXPECT_EQ(before->capacity, ABGRData::kChunkBytes);

  ABGRData::FitChunksTo(kFiveK);
  EXPECT_EQ(ABGRData::ChunkBytes(), kFiveK);
  auto* large = new ABGRData;
  ASSERT_NE(large->data, nullptr);
  EXPECT_EQ(large->capacity, kFiveK);
  large->data[kFiveK - 1] = 3;
  before->data[ABGRData::kChunkBytes - 1] = 4;
  delete before;  // back to the pool it came from
  std::uint8_t* chunk = large->data;
  delete large;
  auto* again = new ABGRData;
  EXPECT_EQ(again->data, chunk);
  EXPECT_EQ(again->capacity, kFiveK);
  delete again;

  // A smaller display goes back to standard chunks; so does one that fits.
  for (std::size_t bytes : {std::size_t{1920u * 1080u * 4u}, ABGRData::kChunkBytes}) {
    ABGRData::FitChunksTo(kFiveK);
    ABGRData::FitChunksTo(bytes);
    auto* standard = new ABGRData;
    EXPECT_EQ(standard->capacity, ABGRData::kChunkBytes) << bytes;
    delete standard;
  }
  ABGRData::PurgePool();
}

// A full-screen picture's bytes, as the capture writes them.
constexpr std::size_t kPictureBytes = 1920u * 1080u * 4u;

TEST(ABGRDataTest, ABackloggedFramesMemoryGoesBackToTheSystemButTheLastFewStayWarm) {
  ABGRData::PurgePool();
  constexpr std::size_t kBacklog = 8;
  std::vector<std::unique_ptr<ABGRData>> frames;
  for (std::size_t i = 0; i < kBacklog; ++i) {
    frames.push_back(std::make_unique<ABGRData>());
    ASSERT_NE(frames.back()->data, nullptr);
    std::memset(frames.back()->data, static_cast<int>(i + 1), kPictureBytes);
  }
  std::vector<std::uint8_t*> chunks;
  for (const auto& frame : frames) chunks.push_back(frame->data);
  auto resident = [&chunks] {
    std::size_t bytes = 0;
    for (std::uint8_t* chunk : chunks) {
      bytes += platform::memory::ResidentBytes(chunk, ABGRData::kChunkBytes);
    }
    return bytes;
  };
  ASSERT_GE(resident(), kBacklog * kPictureBytes - kBacklog * 4096);

  frames.clear();  // the encoder has caught up

  // The pages of the warm chunks, and at most a page at either end of the
  // others (the pool's own bookkeeping in a chunk's first bytes).
  EXPECT_LE(resident(), ABGRData::kWarmChunks * kPictureBytes + 2 * kBacklog * 4096);
  EXPECT_GE(resident(), ABGRData::kWarmChunks * kPictureBytes - 2 * 4096);

  // The next frames take the warm chunks, pictures still in them.
  for (unsigned i = 0; i < ABGRData::kWarmChunks; ++i) {
    frames.push_back(std::make_unique<ABGRData>());
    std::uint8_t* chunk = frames.back()->data;
    ASSERT_NE(std::find(chunks.begin(), chunks.end(), chunk), chunks.end());
    EXPECT_NE(chunk[kPictureBytes / 2], 0) << i;
  }
  // Beyond them a chunk comes back without pages: nothing of an old
  // picture, and writable as ever.
  frames.push_back(std::make_unique<ABGRData>());
  std::uint8_t* cold = frames.back()->data;
  ASSERT_NE(cold, nullptr);
  EXPECT_EQ(platform::memory::ResidentBytes(cold + 4096, kPictureBytes - 8192), 0u);
  std::memset(cold, 0x7F, kPictureBytes);
  EXPECT_EQ(cold[kPictureBytes - 1], 0x7F);
  frames.clear();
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
