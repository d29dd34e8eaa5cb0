// Follows a screen capture through a time without pictures (a display that
// is refused, lost or turned so that the back end cannot serve it): how long
// to pause before the next attempt, when to give up on the back end, and when
// to tell the user that the recording has no picture.
#pragma once

#include <chrono>
#include <cstdint>

class CaptureOutage {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // A back end that has given no picture for this long is replaced.
    std::chrono::milliseconds switchAfter{1000};
    // No picture for this long: the user is told, once per outage.
    std::chrono::milliseconds noticeAfter{5000};
  };

  // What to do after a failed capture.
  struct Step {
    bool firstFailure = false;  // the outage begins with this one
    bool switchBackEnd = false;
    bool tellUser = false;
    // Before the next attempt with the same back end.
    std::chrono::milliseconds pause{0};
  };

  // The retry pace: the first attempts follow each other closely (a lost
  // device is usually back at once), later ones never faster than a frame
  // interval, so a lasting failure does not occupy a processor.
  static constexpr std::chrono::milliseconds kFirstPause{1};
  static constexpr std::chrono::milliseconds kLongestPause{40};

  CaptureOutage(Limits limits, Clock::time_point start);

  // A picture came. The number of failures of the outage that it ends, 0
  // when there was none.
  std::uint64_t Picture(Clock::time_point now);
  // One failed capture; refused: the back end said that it cannot serve the
  // display as it is now.
  Step Failure(Clock::time_point now, bool refused);
  // Another back end took over: it has its own time to give a picture.
  void BackEndSwitched(Clock::time_point now);

  std::uint64_t Failures() const { return failures_; }
  // Time since the last picture (or the start).
  std::chrono::milliseconds WithoutPicture(Clock::time_point now) const;

 private:
  Limits limits_;
  Clock::time_point lastPicture_;
  Clock::time_point backEndSince_;
  std::uint64_t failures_ = 0;
  bool told_ = false;
};
