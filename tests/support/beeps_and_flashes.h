// Beeps played into the speakers of the test's sound server and a white
// flash over a dark screen at the moment each beep reaches the speakers,
// made through a recording while a fault of the test's comes and goes; then
// whether the saved recording holds every beep with its flash and both
// streams end together. Uneven gaps between beeps: sound shifted by whole
// gaps never passes for sound in step with its picture.
// The test links the X server's support (tests/platform/display/
// xvfb_server.cpp) for the painter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/audio/beep_player.h"
#include "tests/support/av_sync.h"

namespace testsupport {

class XPainter;

// What goes wrong during the recording: begin at faultAt, lasting `lasts`,
// then end; the recording goes on for recordedAfter. quiet: no beep is due
// while it lasts (a stopped or dead sound server plays nothing).
struct TimedFault {
  std::function<void()> begin;
  std::chrono::milliseconds lasts;
  std::function<void()> end;
  bool quiet;
  std::chrono::milliseconds faultAt = std::chrono::seconds(8);
  std::chrono::milliseconds recordedAfter = std::chrono::seconds(16);
};

class BeepsAndFlashes {
 public:
  static constexpr double kHz = 1000;
  static constexpr std::chrono::milliseconds kLength{250};

  // Paints the screen (width x height) dark, under the windows that come
  // later, and readies the flash over everything.
  BeepsAndFlashes(XPainter& painter, int width, int height);

  // Open it on the speakers before the recording, close it after.
  BeepPlayer& beeper() { return beeper_; }

  // Beeps and flashes from now, the recording's beginning, through the
  // fault until the recording has run on after it.
  void MakeThrough(const TimedFault& fault);

  // What was made, for a failure message.
  std::string Describe() const;

  // Every way the recording's beeps and flashes, as measured, depart from
  // what was made: a beep or flash missing or added, a flash more than
  // 0.15 s from its beep, streams whose lengths differ by more than half a
  // second. Empty when none.
  std::string OutOfStep(const AvSync& measured) const;

 private:
  // One beep with its flash, as made.
  struct Made {
    double due;  // seconds since the recording began
    double late; // how much after the beep's arrival the flash went up
    bool afterFault;
  };

  XPainter& painter_;
  std::uint64_t flash_ = 0;
  BeepPlayer beeper_{kHz, kLength};
  std::vector<Made> made_;
  double faultAt_ = -1;
  double faultEndedAt_ = -1;
};

}  // namespace testsupport
