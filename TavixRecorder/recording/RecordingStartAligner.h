// Lines up the start of a recording's sound with its first picture.
//
// The sound starts the moment the recording does; the first picture comes
// only when the capture has set itself up, often a few hundred milliseconds
// later. The writer holds the AAC frames until the first picture is known and
// drops those that end before it, so the file starts with picture and sound
// together. If no picture comes within a while, the sound is written as it is.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "recording/PcmData.h"

class RecordingStartAligner {
 public:
  // frameMs: how long one AAC frame lasts; maxHoldMs: how much sound is held
  // waiting for a first picture at most.
  explicit RecordingStartAligner(std::uint32_t frameMs = 23, std::uint32_t maxHoldMs = 2000);

  // An AAC frame from the mixer; returns the frames to write now, in order.
  std::vector<PcmData> OnAudio(PcmData frame);

  // A picture is about to be written; returns the held frames to write after
  // it (only the first picture releases anything).
  std::vector<PcmData> OnVideo(std::uint32_t pts);

  // The recording ends: every frame still held.
  std::vector<PcmData> Flush();

 private:
  std::vector<PcmData> ReleaseAll();

  std::uint32_t frameMs_;
  std::uint32_t maxHoldMs_;
  bool aligned_ = false;
  std::deque<PcmData> held_;
};
