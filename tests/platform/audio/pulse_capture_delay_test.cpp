// How much sound a capture stream keeps from its reader. Recordings stamp a
// sound block when the block is read, so whatever waits between the sink and
// the reader makes the sound late against the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/platform/audio/pulse_system_test.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::SoundStream;
using platform::audio::WaveFormat;
using testsupport::PulseDaemon;

constexpr int kRate = 48000;
constexpr int64_t kTenMilliseconds = 100000;  // in 100-ns units
const WaveFormat kStereoFloat = WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, kRate);

class PulseCaptureDelayTest : public testsupport::PulseSystemTest {
 protected:
  std::unique_ptr<SoundStream> Open(const std::string& id, bool loopback) {
    std::unique_ptr<SoundStream> stream;
    EXPECT_TRUE(system_->Activate(id, &stream).Succeeded());
    if (!stream) return nullptr;
    platform::audio::StreamFlags flags;
    flags.loopback = loopback;
    if (stream->Initialize(kStereoFloat, flags, kTenMilliseconds).Failed()) return nullptr;
    return stream;
  }
};

// The frames a capture stream hands over, kept as left-channel samples.
struct Captured {
  std::vector<float> left;

  bool Drain(SoundStream& stream) {
    uint32_t frames = 0;
    if (stream.GetNextPacketSize(&frames).Failed()) return false;
    while (frames != 0) {
      const uint8_t* data = nullptr;
      uint32_t flags = 0;
      if (stream.AcquirePacket(&data, &frames, &flags).Failed()) return false;
      for (uint32_t i = 0; i < frames; ++i) {
        float value = 0;
        if (data && !(flags & platform::audio::kPacketSilent)) {
          std::memcpy(&value, data + static_cast<size_t>(i) * kStereoFloat.blockAlign,
                      sizeof value);
        }
        left.push_back(value);
      }
      if (stream.ReleasePacket(frames).Failed()) return false;
      if (stream.GetNextPacketSize(&frames).Failed()) return false;
    }
    return true;
  }
};

// Fills the render stream's free space, with a loud first frame when asked;
// gives the frames that were queued ahead of what it wrote.
bool Feed(SoundStream& render, bool marker, uint32_t* queuedAhead) {
  uint32_t size = 0;
  uint32_t padding = 0;
  if (render.GetBufferSize(&size).Failed() || render.GetCurrentPadding(&padding).Failed()) {
    return false;
  }
  if (queuedAhead) *queuedAhead = padding;
  const uint32_t free = size - padding;
  if (free == 0) return !marker;
  uint8_t* data = nullptr;
  if (render.AcquireRenderBuffer(free, &data).Failed()) return false;
  std::memset(data, 0, static_cast<size_t>(free) * kStereoFloat.blockAlign);
  if (marker) {
    const float loud[2] = {0.9f, 0.9f};
    std::memcpy(data, loud, sizeof loud);
  }
  return render.ReleaseRenderBuffer(free, false).Succeeded();
}

TEST_F(PulseCaptureDelayTest, LoopbackGetsTheFragmentItAskedFor) {
  auto loopback = Open(PulseDaemon::kSpeakers, true);
  ASSERT_TRUE(loopback);
  uint32_t frames = 0;
  ASSERT_TRUE(loopback->GetBufferSize(&frames).Succeeded());
  EXPECT_EQ(frames, static_cast<uint32_t>(kRate / 100));
}

TEST_F(PulseCaptureDelayTest, BufferSizeIsWhatTheServerGrantsNotWhatWasAsked) {
  // The daemon's sine microphone has a fixed latency of seconds: it cannot
  // hand its sound out in 10 ms pieces, and the stream says so.
  auto microphone = Open(PulseDaemon::kMicrophone, false);
  ASSERT_TRUE(microphone);
  uint32_t frames = 0;
  ASSERT_TRUE(microphone->GetBufferSize(&frames).Succeeded());
  EXPECT_GT(frames, static_cast<uint32_t>(kRate / 100));
}

TEST_F(PulseCaptureDelayTest, SoundPlayedReachesTheLoopbackReaderWithoutBeingHeldBack) {
  auto loopback = Open(PulseDaemon::kSpeakers, true);
  auto render = Open(PulseDaemon::kSpeakers, false);
  ASSERT_TRUE(loopback && render);
  ASSERT_TRUE(loopback->Start().Succeeded());
  ASSERT_TRUE(Feed(*render, false, nullptr));
  ASSERT_TRUE(render->Start().Succeeded());

  Captured captured;
  size_t readWhenWritten = 0;
  uint32_t queuedAhead = 0;
  bool written = false;
  size_t markerAt = 0;
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(captured.Drain(*loopback));
    // Half a second of sound first, so that both streams run steadily.
    const bool markNow = !written && captured.left.size() >= static_cast<size_t>(kRate / 2);
    if (markNow) readWhenWritten = captured.left.size();
    ASSERT_TRUE(Feed(*render, markNow, markNow ? &queuedAhead : nullptr));
    written = written || markNow;
    for (size_t i = readWhenWritten; written && i < captured.left.size(); ++i) {
      if (captured.left[i] > 0.5f) {
        markerAt = i;
        found = true;
        break;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(found) << "the marker never came back";
  // Ahead of the marker came what was queued to play and what the sink had
  // played but the reader had not yet been given when the marker was
  // written; that last part is what the capture side keeps back. It stays
  // under one fragment when the stream hands over all it has when asked.
  const auto heldBack =
      static_cast<long>(markerAt) - static_cast<long>(readWhenWritten + queuedAhead);
  SCOPED_TRACE("queued ahead " + std::to_string(queuedAhead) + " frames, held back " +
               std::to_string(heldBack));
  EXPECT_LT(heldBack, kRate / 10);
}

}  // namespace
