/*
 * Writes stereo float frames into a render stream: silence until Beep marks the write position,
 * then a sine of the set length from that frame on. Open sets up the stream and fills its queue,
 * and Feed tops it up and has to be called often enough. Beep turns the frames queued ahead into
 * the moment the beep reaches the sink. WaitUntilTheSinkPlays feeds until a loopback monitor on
 * the same sink sees frames. written_ counts every frame written since Open and is the clock these
 * share.
 */
#include "tests/platform/audio/beep_player.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio/sound_system.h"

namespace testsupport {

using platform::audio::WaveFormat;

BeepPlayer::BeepPlayer(double hz, std::chrono::milliseconds length)
    : hz_(hz), beepFrames_(static_cast<std::uint64_t>(length.count()) * kRate / 1000) {}

BeepPlayer::~BeepPlayer() { Close(); }

bool BeepPlayer::Open(const std::string& sink) {
  Close();
  std::unique_ptr<platform::audio::SoundStream> stream;
  const WaveFormat format = WaveFormat::Make(WaveFormat::kTagFloat, 32, 2, kRate);
  if (platform::audio::GetSoundSystem()->Activate(sink, &stream).Failed()) return false;
  // Room for a fifth of a second: a test thread held up by a busy display
  // still tops the queue up before it runs dry, which would cut a beep.
  if (stream->Initialize(format, {}, 2000000).Failed()) return false;
  if (stream->GetBufferSize(&size_).Failed()) return false;
  stream_ = std::move(stream);
  sink_ = sink;
  written_ = 0;
  // With the start at UINT64_MAX, written_ never reaches it, so every frame stays silent until
  // Beep.
  beepStart_ = UINT64_MAX;
  if (!Feed()) return false;
  if (stream_->Start().Failed()) {
    Close();
    return false;
  }
  return true;
}

bool BeepPlayer::WaitUntilTheSinkPlays(std::chrono::milliseconds bound) {
  std::unique_ptr<platform::audio::SoundStream> monitor;
  const WaveFormat format = WaveFormat::Make(WaveFormat::kTagPcm, 16, 2, kRate);
  platform::audio::StreamFlags loopback;
  loopback.loopback = true;
  if (!stream_ || platform::audio::GetSoundSystem()->Activate(sink_, &monitor).Failed() ||
      monitor->Initialize(format, loopback, 100000).Failed() || monitor->Start().Failed()) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (!Feed()) return false;
    std::uint32_t frames = 0;
    if (monitor->GetNextPacketSize(&frames).Failed()) return false;
    // Any frame on the monitor means the sink has begun rendering.
    if (frames > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void BeepPlayer::Close() {
  if (stream_) stream_->Stop();
  stream_.reset();
}

bool BeepPlayer::Feed() {
  if (!stream_) return false;
  std::uint32_t padding = 0;
  std::uint8_t* data = nullptr;
  if (stream_->GetCurrentPadding(&padding).Failed()) {
    Close();
    return false;
  }
  const std::uint32_t free = size_ - padding;
  if (free == 0) return true;
  if (stream_->AcquireRenderBuffer(free, &data).Failed()) {
    Close();
    return false;
  }
  for (std::uint32_t i = 0; i < free; ++i, ++written_) {
    // A frame beeps when its index lies in [beepStart_, beepStart_ + beepFrames_). The phase
    // counts from beepStart_, so each beep starts at zero.
    const bool beeping = written_ >= beepStart_ && written_ < beepStart_ + beepFrames_;
    const float value =
        beeping ? static_cast<float>(0.5 * std::sin(2 * M_PI * hz_ * (written_ - beepStart_) / kRate))
                : 0.0f;
    // Each frame is 8 bytes, with the same 4-byte float for left and right.
    std::memcpy(data + i * 8u, &value, 4);
    std::memcpy(data + i * 8u + 4, &value, 4);
  }
  if (stream_->ReleaseRenderBuffer(free, false).Failed()) {
    Close();
    return false;
  }
  return true;
}

std::optional<std::chrono::steady_clock::time_point> BeepPlayer::Beep() {
  const auto now = std::chrono::steady_clock::now();
  std::uint32_t padding = 0;
  if (!stream_ || stream_->GetCurrentPadding(&padding).Failed()) {
    Close();
    return std::nullopt;
  }
  // Everything queued ahead of the beep plays first.
  beepStart_ = written_;
  // The padding frames play before the beep: 4800 queued frames at 48000 Hz put it 100 ms after
  // now.
  return now + std::chrono::microseconds(static_cast<std::uint64_t>(padding) * 1000000 / kRate);
}

}  // namespace testsupport
