// A capture that gives no pictures: its retry pace, when the back end is
// replaced and when the user is told.
#include "capture/CaptureOutage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CaptureOutage::Clock;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);
const CaptureOutage::Limits kLimits{1000ms, 5000ms};

// One event of a capture's life and what the outage says to it.
struct Event {
  std::chrono::milliseconds at;
  enum Kind { kFailure, kRefusal, kPicture, kSwitched } kind;
  // For failures and refusals:
  bool first = false;
  bool switchBackEnd = false;
  bool tellUser = false;
  std::chrono::milliseconds pause{0};
  // For pictures: the failures of the outage it ends.
  std::uint64_t ended = 0;
};

struct OutageCase {
  const char* name;
  std::vector<Event> events;
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class CaptureOutageTest : public ::testing::TestWithParam<OutageCase> {};

TEST_P(CaptureOutageTest, Decides) {
  CaptureOutage outage(kLimits, kStart);
  int index = 0;
  for (const Event& event : GetParam().events) {
    SCOPED_TRACE("event " + std::to_string(index++) + " at " + std::to_string(event.at.count()));
    const auto now = kStart + event.at;
    switch (event.kind) {
      case Event::kPicture:
        EXPECT_EQ(outage.Picture(now), event.ended);
        EXPECT_EQ(outage.Failures(), 0u);
        break;
      case Event::kSwitched:
        outage.BackEndSwitched(now);
        break;
      case Event::kFailure:
      case Event::kRefusal: {
        const auto step = outage.Failure(now, event.kind == Event::kRefusal);
        EXPECT_EQ(step.firstFailure, event.first);
        EXPECT_EQ(step.switchBackEnd, event.switchBackEnd);
        EXPECT_EQ(step.tellUser, event.tellUser);
        EXPECT_EQ(step.pause, event.pause);
        break;
      }
    }
  }
}

using E = Event;

INSTANTIATE_TEST_SUITE_P(
    Outages, CaptureOutageTest,
    ::testing::Values(
        // A lasting failure: the pause doubles to a frame interval and stays
        // there; the back end goes after a second, the user hears of it once.
        OutageCase{"LastingFailure",
                   {E{0ms, E::kFailure, true, false, false, 1ms},
                    E{1ms, E::kFailure, false, false, false, 2ms},
                    E{3ms, E::kFailure, false, false, false, 4ms},
                    E{7ms, E::kFailure, false, false, false, 8ms},
                    E{15ms, E::kFailure, false, false, false, 16ms},
                    E{31ms, E::kFailure, false, false, false, 32ms},
                    E{63ms, E::kFailure, false, false, false, 40ms},
                    E{999ms, E::kFailure, false, false, false, 40ms},
                    E{1000ms, E::kFailure, false, true, false, 40ms},
                    E{1000ms, E::kSwitched},
                    E{1999ms, E::kFailure, false, false, false, 40ms},
                    E{4999ms, E::kFailure, false, true, false, 40ms},
                    E{5000ms, E::kFailure, false, true, true, 40ms},
                    E{5040ms, E::kFailure, false, true, false, 40ms},
                    E{60000ms, E::kFailure, false, true, false, 40ms},
                    E{60040ms, E::kPicture, false, false, false, 0ms, 14}}},
        // A back end that refuses the display is replaced at once.
        OutageCase{"RefusedDisplay",
                   {E{0ms, E::kPicture},
                    E{10ms, E::kRefusal, true, true, false, 1ms},
                    E{10ms, E::kSwitched},
                    E{11ms, E::kPicture, false, false, false, 0ms, 1}}},
        // The time without picture counts from the last picture, and each
        // outage is told of once.
        OutageCase{"TwoOutages",
                   {E{4000ms, E::kPicture},
                    E{8000ms, E::kFailure, true, true, false, 1ms},
                    E{8999ms, E::kFailure, false, true, false, 2ms},
                    E{9000ms, E::kFailure, false, true, true, 4ms},
                    E{9001ms, E::kPicture, false, false, false, 0ms, 3},
                    E{9002ms, E::kFailure, true, false, false, 1ms},
                    E{14001ms, E::kFailure, false, true, true, 2ms}}},
        // Short gaps between pictures start the pace afresh.
        OutageCase{"BriefFailures",
                   {E{0ms, E::kFailure, true, false, false, 1ms},
                    E{1ms, E::kFailure, false, false, false, 2ms},
                    E{3ms, E::kPicture, false, false, false, 0ms, 2},
                    E{40ms, E::kFailure, true, false, false, 1ms},
                    E{41ms, E::kPicture, false, false, false, 0ms, 1},
                    E{80ms, E::kPicture, false, false, false, 0ms, 0}}}),
    [](const ::testing::TestParamInfo<OutageCase>& param) { return param.param.name; });

}  // namespace
