// The encoded-sample record: its valid size never reaches past its bytes.
#include <gtest/gtest.h>

#include <vector>

#include "codec/MemH264Sample.h"

namespace {

// A new sample of capacity 16 has all 16 bytes zero, a valid size of 0 and a pts of 0.
TEST(MemH264SampleTest, StartsZeroFilledWithNothingValid) {
  MemH264Sample sample(16);
  EXPECT_EQ(16u, sample.Capacity());
  EXPECT_EQ(0u, sample.Size());
  EXPECT_EQ(0, sample.Pts());
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(sample.Data(), sample.Data() + 16));
}

TEST(MemH264SampleTest, SizeIsCutToTheBuffer) {
  struct Case {
    std::size_t capacity;
    uint32_t requested;
    uint32_t kept;
  };
  // SetSize keeps min(capacity, requested): 17 on a 16-byte buffer keeps 16, and 5 on an empty
  // buffer keeps 0.
  const Case cases[] = {{16, 0, 0}, {16, 10, 10}, {16, 16, 16}, {16, 17, 16}, {0, 5, 0}};
  for (const Case& c : cases) {
    MemH264Sample sample(c.capacity);
    sample.SetSize(c.requested);
    EXPECT_EQ(c.kept, sample.Size()) << c.capacity << " bytes, " << c.requested << " asked";
  }
}

TEST(MemH264SampleTest, SwapHandsTheBytesOverBothWays) {
  MemH264Sample sample(0);
  std::vector<uint8_t> pending = {0, 0, 0, 1, 0x65};
  // The sample takes the five bytes, and pending receives the sample's former empty buffer.
  sample.SwapData(pending);
  sample.SetSize(5);
  sample.SetPts(1234);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(5u, sample.Size());
  EXPECT_EQ(0x65, sample.Data()[4]);
  EXPECT_EQ(1234, sample.Pts());

  std::vector<uint8_t> smaller = {1, 2};
  // The five bytes go back out to smaller, and the valid size of 5 is cut to the 2 bytes now held.
  sample.SwapData(smaller);
  EXPECT_EQ(5u, smaller.size());
  EXPECT_EQ(2u, sample.Size());
}

}  // namespace
