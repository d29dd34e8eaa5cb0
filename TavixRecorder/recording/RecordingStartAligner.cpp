#include "recording/RecordingStartAligner.h"

#include <utility>

RecordingStartAligner::RecordingStartAligner(std::uint32_t frameMs, std::uint32_t maxHoldMs)
    : frameMs_(frameMs), maxHoldMs_(maxHoldMs) {}

std::vector<PcmData> RecordingStartAligner::OnAudio(PcmData frame) {
  if (aligned_) {
    std::vector<PcmData> now;
    now.push_back(std::move(frame));
    return now;
  }
  held_.push_back(std::move(frame));
  // No picture for this long: the capture is not coming, keep the sound.
  if (held_.back().pts - held_.front().pts >= maxHoldMs_) return ReleaseAll();
  return {};
}

std::vector<PcmData> RecordingStartAligner::OnVideo(std::uint32_t pts) {
  if (aligned_) return {};
  // A frame that ends at or before the first picture has nothing to go with.
  while (!held_.empty() && held_.front().pts + frameMs_ <= pts) held_.pop_front();
  return ReleaseAll();
}

std::vector<PcmData> RecordingStartAligner::Flush() { return ReleaseAll(); }

std::vector<PcmData> RecordingStartAligner::ReleaseAll() {
  aligned_ = true;
  std::vector<PcmData> frames(std::make_move_iterator(held_.begin()),
                              std::make_move_iterator(held_.end()));
  held_.clear();
  return frames;
}
