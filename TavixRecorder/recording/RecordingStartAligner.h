// Lines up the start of a recording's sound with its first picture.
//
// The sound starts the moment the recording does; the first picture comes
// only when the capture has set itself up, often a few hundred milliseconds
// later. The encoder thread tells the time stamp of the first picture it
// takes (long before the encoder gives its first sample: its look-ahead can
// hold seconds of pictures on a busy machine). Until then the writer holds
// the AAC frames; from then on every frame that ends at or before that
// picture is dropped, whenever it arrives, so the file starts with picture
// and sound together. If no picture comes within a while, the sound held is
// written as it is.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "recording/PcmData.h"

class RecordingStartAligner {
 public:
  // frameMs: how long one AAC frame lasts; maxHoldMs: how much sound is held
  // waiting for a first picture at most (a busy machine may take a few
  // seconds to its first picture).
  explicit RecordingStartAligner(std::uint32_t frameMs = 23, std::uint32_t maxHoldMs = 5000);

  // An AAC frame from the mixer; returns the frames to write now, in order.
  std::vector<PcmData> OnAudio(PcmData frame);

  // The capture time stamp of the first picture taken; returns the held
  // frames to write now (only the first call counts).
  std::vector<PcmData> OnFirstPicture(std::uint32_t captureStamp);

  // The recording ends: every frame still held.
  std::vector<PcmData> Flush();

  // AAC frames dropped for ending before the first picture.
  std::uint64_t FramesDropped() const { return dropped_; }

 private:
  std::vector<PcmData> ReleaseAll();
  bool EndsBeforeThePicture(const PcmData& frame) const;

  std::uint32_t frameMs_;
  std::uint32_t maxHoldMs_;
  bool released_ = false;
  bool pictureKnown_ = false;
  std::uint32_t firstPicture_ = 0;
  std::uint64_t dropped_ = 0;
  std::deque<PcmData> held_;
};
