/*
 * Keeps one sound input's writing position on the recording's clock, as an origin time plus frames
 * written since it, counted at the current rate. The first Place sets the origin to the join
 * point, or else to the block's capture time. A later rate change folds the elapsed frames into a
 * new origin. Each block then gets silence or skipped frames when its capture time drifts past the
 * bound, and frames reaching past its arrival plus the bound are cut. FillTo pads a silent,
 * started input.
 */
#include "recording/SoundClockKeeper.h"

#include <algorithm>

namespace {

constexpr std::uint64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

// Rounds down: 1024 frames at 48000 give 21333 µs.
std::uint64_t SoundFramesToMicroseconds(std::uint64_t frames, int sampleRate) {
  if (sampleRate <= 0) return 0;
  return frames * kMicrosecondsPerSecond / static_cast<std::uint64_t>(sampleRate);
}

std::uint64_t SoundMicrosecondsToFrames(std::int64_t microseconds, int sampleRate) {
  if (microseconds <= 0 || sampleRate <= 0) return 0;
  return static_cast<std::uint64_t>(microseconds) * static_cast<std::uint64_t>(sampleRate) /
         kMicrosecondsPerSecond;
}

void SoundClockKeeper::JoinAt(std::int64_t positionUs) {
  if (started_) return;
  joined_ = true;
  joinUs_ = positionUs;
}

std::int64_t SoundClockKeeper::PositionUs() const {
  return originUs_ +
         static_cast<std::int64_t>(SoundFramesToMicroseconds(framesSinceOrigin_, sampleRate_));
}

// Without folding the old frames into the origin, they would be re-timed at the new rate and the
// position would jump.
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

  // With position 1000000, capture 1100000 and bound 40000, drift is 100000, giving 4800 silence
  // frames at 48000.
  const std::int64_t drift = capturedUs - PositionUs();
  if (drift > boundUs_) {
    placement.silenceFrames = SoundMicrosecondsToFrames(drift, sampleRate_);
    framesSinceOrigin_ += placement.silenceFrames;
  } else if (drift < -boundUs_) {
    placement.skippedFrames = std::min(frames, SoundMicrosecondsToFrames(-drift, sampleRate_));
  }
  placement.keptFrames = frames - placement.skippedFrames;

  const std::int64_t keptUs =
      static_cast<std::int64_t>(SoundFramesToMicroseconds(placement.keptFrames, sampleRate_));
  // The kept frames may not end later than arrival plus bound; any excess moves to the skipped
  // count.
  const std::int64_t overrun = PositionUs() + keptUs - (arrivedUs + boundUs_);
  if (overrun > 0) {
    const std::uint64_t surplus =
        std::min(placement.keptFrames, SoundMicrosecondsToFrames(overrun, sampleRate_));
    placement.skippedFrames += surplus;
    placement.keptFrames -= surplus;
  }
  framesSinceOrigin_ += placement.keptFrames;
  return placement;
}

std::uint64_t SoundClockKeeper::FillTo(std::int64_t untilUs) {
  if (!started_) return 0;
  // A target behind the position gives a negative span, so no frames.
  const std::uint64_t frames = SoundMicrosecondsToFrames(untilUs - PositionUs(), sampleRate_);
  framesSinceOrigin_ += frames;
  return frames;
}
