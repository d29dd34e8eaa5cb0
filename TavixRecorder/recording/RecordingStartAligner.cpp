#include "recording/RecordingStartAligner.h"

#include <utility>

RecordingStartAligner::RecordingStartAligner(std::uint32_t frameMs, std::uint32_t maxHoldMs)
    : frameMs_(frameMs), maxHoldMs_(maxHoldMs) {}

bool RecordingStartAligner::EndsBeforeThePicture(const PcmData& frame) const {
  return pictureKnown_ && frame.pts + frameMs_ <= firstPicture_;
}

std::vector<PcmData> RecordingStartAligner::OnAudio(PcmData frame) {
  // A frame that ends at or before the first picture has nothing to go with,
  // even one that comes late.
  if (EndsBeforeThePicture(frame)) {
    ++dropped_;
    return {};
  }
  if (released_) {
    std::vector<PcmData> now;
    now.push_back(std::move(frame));
    return now;
  }
  held_.push_back(std::move(frame));
  // No picture for this long: the capture is not coming, keep the sound.
  if (held_.back().pts - held_.front().pts >= maxHoldMs_) return ReleaseAll();
  return {};
}

std::vector<PcmData> RecordingStartAligner::OnFirstPicture(std::uint32_t captureStamp) {
  // Sound already written without a picture keeps going: dropping more of
  // it would only leave a hole.
  if (pictureKnown_ || released_) return {};
  pictureKnown_ = true;
  firstPicture_ = captureStamp;
  while (!held_.empty() && EndsBeforeThePicture(held_.front())) {
    held_.pop_front();
    ++dropped_;
  }
  return ReleaseAll();
}

std::vector<PcmData> RecordingStartAligner::Flush() { return ReleaseAll(); }

std::vector<PcmData> RecordingStartAligner::ReleaseAll() {
  released_ = true;
  std::vector<PcmData> frames(std::make_move_iterator(held_.begin()),
                              std::make_move_iterator(held_.end()));
  held_.clear();
  return frames;
}
