// Holds one sound input to the recording's clock. The input's sound is
// written sample after sample, but each block says when its first sample was
// captured: when the samples written and that time drift apart by more than
// a small bound, silence fills the gap or the surplus of a backlog is
// dropped, so a stall of the input leaves silence of its own length and
// nothing after it moves. Jitter under the bound changes nothing.
//
// Times are microseconds of the recording's clock. One keeper per input,
// used by one thread.
#pragma once

#include <cstdint>

// Lengths of sound, kept in frames so that rounding never adds up; 0 for a
// rate that is not one.
std::uint64_t SoundFramesToMicroseconds(std::uint64_t frames, int sampleRate);
std::uint64_t SoundMicrosecondsToFrames(std::int64_t microseconds, int sampleRate);

struct SoundPlacement {
  // Frames of silence to put before the block.
  std::uint64_t silenceFrames = 0;
  // Frames dropped from the block's start (older than what is written), and
  // the frames kept after them.
  std::uint64_t skippedFrames = 0;
  std::uint64_t keptFrames = 0;
};

class SoundClockKeeper {
 public:
  // Well under what a listener notices as a shift of sound against picture,
  // and above the jitter of a capture's timing.
  static constexpr std::int64_t kDefaultBoundUs = 40000;

  explicit SoundClockKeeper(std::int64_t boundUs = kDefaultBoundUs) : boundUs_(boundUs) {}

  // Where the input's first sample goes when it joins inputs already
  // running: their common position, not the input's own first time.
  void JoinAt(std::int64_t positionUs);

  // A block of `frames` at `sampleRate` whose first sample was captured at
  // `capturedUs` and which was handed over at `arrivedUs`. No sample is
  // placed later than its arrival (plus the bound): what would be is a
  // backlog whose times the input got wrong.
  SoundPlacement Place(std::int64_t capturedUs, std::int64_t arrivedUs, std::uint64_t frames,
                       int sampleRate);

  // Silence that brings a started input that delivered nothing up to
  // `untilUs`; 0 when it is there already or has not started.
  std::uint64_t FillTo(std::int64_t untilUs);

  bool Started() const { return started_; }
  // Of the blocks placed last: the rate FillTo counts its frames in.
  int SampleRate() const { return sampleRate_; }
  // The time of the next sample the input writes.
  std::int64_t PositionUs() const;

 private:
  void Rebase(int sampleRate);

  const std::int64_t boundUs_;
  bool started_ = false;
  bool joined_ = false;
  std::int64_t joinUs_ = 0;
  // The position is counted in frames from an origin, so that rounding never
  // adds up over a long recording.
  std::int64_t originUs_ = 0;
  std::uint64_t framesSinceOrigin_ = 0;
  int sampleRate_ = 0;
};
