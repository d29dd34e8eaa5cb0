#include "recording/SoundClockKeeper.h"

#include <algorithm>

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

void SoundClockKeeper::JoinAt(std::int64_t positionUs) {
  if (started_) return;
  joined_ = true;
  joinUs_ = positionUs;
}

std::int64_t SoundClockKeeper::PositionUs() const {
  if (sampleRate_ <= 0) return originUs_;
  return originUs_ + static_cast<std::int64_t>(framesSinceOrigin_ * kMicrosecondsPerSecond /
                                               static_cast<std::uint64_t>(sampleRate_));
}

std::uint64_t SoundClockKeeper::FramesOf(std::int64_t microseconds) const {
  if (microseconds <= 0 || sampleRate_ <= 0) return 0;
  return static_cast<std::uint64_t>(microseconds) * static_cast<std::uint64_t>(sampleRate_) /
         kMicrosecondsPerSecond;
}

void SoundClockKeeper::Rebase(int sampleRate) {
  originUs_ = PositionUs();
  framesSinceOrigin_ = 0;
  sampleRate_ = sampleRate;
}

SoundPlacement SoundClockKeeper::Place(std::int64_t capturedUs, std::int64_t arrivedUs,
                                       std::uint64_t frames, int sampleRate) {
  SoundPlacement placement;
  if (sampleRate <= 0) return placement;
  if (!started_) {
    started_ = true;
    sampleRate_ = sampleRate;
    originUs_ = joined_ ? joinUs_ : capturedUs;
    framesSinceOrigin_ = 0;
  } else if (sampleRate != sampleRate_) {
    Rebase(sampleRate);
  }

  const std::int64_t drift = capturedUs - PositionUs();
  if (drift > boundUs_) {
    placement.silenceFrames = FramesOf(drift);
    framesSinceOrigin_ += placement.silenceFrames;
  } else if (drift < -boundUs_) {
    placement.skippedFrames = std::min(frames, FramesOf(-drift));
  }
  placement.keptFrames = frames - placement.skippedFrames;

  const std::int64_t keptUs = static_cast<std::int64_t>(
      placement.keptFrames * kMicrosecondsPerSecond / static_cast<std::uint64_t>(sampleRate_));
  const std::int64_t overrun = PositionUs() + keptUs - (arrivedUs + boundUs_);
  if (overrun > 0) {
    const std::uint64_t surplus = std::min(placement.keptFrames, FramesOf(overrun));
    placement.skippedFrames += surplus;
    placement.keptFrames -= surplus;
  }
  framesSinceOrigin_ += placement.keptFrames;
  return placement;
}

std::uint64_t SoundClockKeeper::FillTo(std::int64_t untilUs) {
  if (!started_) return 0;
  const std::uint64_t frames = FramesOf(untilUs - PositionUs());
  framesSinceOrigin_ += frames;
  return frames;
}
