/*
 * Beeps and flashes are made by one loop that wakes every 2 ms on the steady clock. It feeds the
 * beeper and makes a beep at each due time unless the fault is near or the end is too close. It
 * puts the white window up when the beep's arrival time comes, takes it down kLength later, and
 * begins and ends the fault only between flashes. Each beep is kept in made_ with its due time and
 * how late its flash went up; Describe prints that list and OutOfStep sets a measured recording
 * against it, flash by flash.
 */
#include "tests/support/beeps_and_flashes.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/platform/display/xvfb_server.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Cycled by MakeThrough from the first beep: without the fault, beeps fall due at 1.5, 3.5, 6.2,
// 9.6, 11.9 and 15.0 s, and then the gaps repeat.
constexpr std::chrono::milliseconds kGaps[] = {2000ms, 2700ms, 3400ms, 2300ms, 3100ms};
constexpr auto kFirstBeep = 1500ms;
// No beep is made this close to the fault, so none is cut by it.
constexpr auto kClearOfFault = 1s;
constexpr double kMostOffset = 0.15;
constexpr double kMostLengthDifference = 0.5;

}  // namespace

BeepsAndFlashes::BeepsAndFlashes(XPainter& painter, int width, int height) : painter_(painter) {
  // A dark screen, a program's window under the recorder's windows that
  // come later; the flash over everything, holding neither the keyboard
  // nor the pointer (so no lock).
  painter_.CreateWindow(0, 0, width, height, 0, true);
  // Created after the dark window so it stacks above it, then hidden until the first beep's flash.
  flash_ = painter_.CreateWindow(0, 0, width, height, 0xFFFFFF);
  painter_.Unmap(flash_);
}

void BeepsAndFlashes::MakeThrough(const TimedFault& fault) {
  const auto began = Clock::now();
  const auto seconds = [&](Clock::time_point at) {
    return std::chrono::duration<double>(at - began).count();
  };
  auto nextBeep = began + kFirstBeep;
  std::size_t gap = 0;
  std::optional<Clock::time_point> faultEnds;
  std::optional<Clock::time_point> flashDue;
  bool flashShown = false;
  bool faultOver = false;
  auto endAt = Clock::time_point::max();
  // The loop runs past endAt while a flash is pending, so the last flash is always taken down
  // before it returns.
  while (Clock::now() < endAt || flashDue) {
    const auto now = Clock::now();
    if (beeper_.open()) beeper_.Feed();
    if (flashDue && !flashShown && now >= *flashDue) {
      const auto shown = Clock::now();
      painter_.Map(flash_);
      flashShown = true;
      // late is the time from the beep's arrival to the window's mapping; OutOfStep adds it back
      // to the measured offset.
      made_.push_back({seconds(*flashDue), std::chrono::duration<double>(shown - *flashDue).count(),
                       faultOver});
    }
    if (flashShown && now >= *flashDue + kLength) {
      painter_.Unmap(flash_);
      flashDue.reset();
      flashShown = false;
    }
    // The fault begins, and ends, only while no flash is pending, so neither step falls inside a
    // flash.
    if (!faultEnds && !flashDue && now >= began + fault.faultAt) {
      faultAt_ = seconds(now);
      fault.begin();
      faultEnds = Clock::now() + fault.lasts;
    }
    if (faultEnds && !faultOver && !flashDue && now >= *faultEnds) {
      fault.end();
      faultOver = true;
      faultEndedAt_ = seconds(Clock::now());
      endAt = Clock::now() + fault.recordedAfter;
      nextBeep = std::max(nextBeep, Clock::now() + kClearOfFault);
    }
    // With the default faultAt of 8 s, no beep is made from 7 s until the fault begins, nor during
    // the fault when it is quiet.
    const bool nearFault = !faultOver && now + kClearOfFault >= began + fault.faultAt;
    const bool quiet = nearFault && (!faultEnds || fault.quiet);
    if (!flashDue && now >= nextBeep) {
      // The due time moves on even when this beep is skipped, so the pattern of gaps stays the
      // same.
      nextBeep += kGaps[gap++ % std::size(kGaps)];
      const bool roomBeforeTheEnd = now + kClearOfFault < endAt;
      if (!quiet && roomBeforeTheEnd && beeper_.open()) flashDue = beeper_.Beep();
    }
    std::this_thread::sleep_for(2ms);
  }
}

std::string BeepsAndFlashes::Describe() const {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << "fault at " << faultAt_ << " s, over at "
       << faultEndedAt_ << " s of the recording; beeps made at (s, flash late by ms):";
  for (const Made& one : made_) {
    text << ' ' << one.due << (one.afterFault ? "*" : "") << " (" << std::setprecision(0)
         << one.late * 1000 << ")" << std::setprecision(3);
  }
  text << "  (* after the fault)\n";
  return text.str();
}

std::string BeepsAndFlashes::OutOfStep(const AvSync& measured) const {
  std::ostringstream found;
  if (measured.flashes.size() != made_.size()) {
    found << measured.flashes.size() << " flashes of " << made_.size() << " made\n";
  }
  if (measured.beeps.size() != made_.size()) {
    found << measured.beeps.size() << " beeps of " << made_.size() << " made\n";
  }
  const std::vector<double> offsets = measured.Offsets();
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // A busy machine may run the test late: the flash then went up that much
    // after its beep.
    const double late = measured.flashes.size() == made_.size() ? made_[i].late : 0;
    double offset = offsets[i] + late;
    // A flash whose first pictures were dropped (a busy machine's encoder
    // behind) shows up to the pictures' gap later than it went up.
    if (offset < 0) offset = std::min(0.0, offset + measured.unseenBeforeFlashes[i]);
    if (std::fabs(offset) > kMostOffset) {
      found << "the flash at " << measured.flashes[i] << " s is " << offset
            << " s from its beep\n";
    }
  }
  if (measured.audioSeconds <= 0) found << "no sound\n";
  if (std::fabs(measured.audioSeconds - measured.videoSeconds) > kMostLengthDifference) {
    found << "the sound lasts " << measured.audioSeconds << " s, the picture "
          << measured.videoSeconds << " s\n";
  }
  return found.str();
}

}  // namespace testsupport
