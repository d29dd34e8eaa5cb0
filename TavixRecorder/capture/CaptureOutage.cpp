#include "capture/CaptureOutage.h"

#include <algorithm>

CaptureOutage::CaptureOutage(Limits limits, Clock::time_point start)
    : limits_(limits), lastPicture_(start), backEndSince_(start) {}

std::uint64_t CaptureOutage::Picture(Clock::time_point now) {
  const std::uint64_t ended = failures_;
  lastPicture_ = now;
  backEndSince_ = now;
  failures_ = 0;
  told_ = false;
  return ended;
}

CaptureOutage::Step CaptureOutage::Failure(Clock::time_point now, bool refused) {
  Step step;
  step.firstFailure = failures_ == 0;
  ++failures_;
  step.switchBackEnd = refused || now - backEndSince_ >= limits_.switchAfter;
  if (!told_ && now - lastPicture_ >= limits_.noticeAfter) {
    told_ = true;
    step.tellUser = true;
  }
  // 1, 2, 4 ... ms, then the longest pause for good. A caller that switches
  // tries the next back end at once; one without another back end pauses.
  const std::uint64_t doublings = std::min<std::uint64_t>(failures_ - 1, 16);
  step.pause = std::min(kLongestPause, kFirstPause * (std::int64_t{1} << doublings));
  return step;
}

void CaptureOutage::BackEndSwitched(Clock::time_point now) { backEndSince_ = now; }

std::chrono::milliseconds CaptureOutage::WithoutPicture(Clock::time_point now) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPicture_);
}
