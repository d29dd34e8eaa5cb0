// An input held to the recording's clock: gaps become silence of their
// length, a backlog's surplus goes, jitter changes nothing, and the sound
// after any of them is where its capture time says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "recording/SoundClockKeeper.h"

namespace {

// One frame a millisecond, so that a frame's index in the written sound is
// its time in ms after the input's first frame.
constexpr int kRate = 1000;
constexpr std::int64_t kBoundMs = SoundClockKeeper::kDefaultBoundUs / 1000;
constexpr int kSilence = -1;

// What reaches the keeper: a block of `frames` whose first frame was really
// captured at `trueMs`, stamped `stampMs` by the capture and handed over at
// `arrivedMs`; or a fill of a silent input up to `stampMs`.
struct Event {
  std::int64_t trueMs;
  std::int64_t stampMs;
  std::int64_t arrivedMs;
  std::uint64_t frames;
  bool fill = false;
};

Event Block(std::int64_t trueMs, std::int64_t arrivedMs, std::uint64_t frames = 10) {
  return {trueMs, trueMs, arrivedMs, frames};
}
Event Fill(std::int64_t untilMs) { return {0, untilMs, untilMs, 0, true}; }

// Blocks of 10 ms from `fromMs` to `toMs`, each handed over `delayMs` after
// its last frame.
void Steady(std::vector<Event>* events, std::int64_t fromMs, std::int64_t toMs,
            std::int64_t delayMs = 5) {
  for (std::int64_t at = fromMs; at < toMs; at += 10) events->push_back(Block(at, at + 10 + delayMs));
}

// The backlog of a stall from `fromMs` to `toMs`, handed over all at once
// just after it, each block stamped by `stamp`.
void Backlog(std::vector<Event>* events, std::int64_t fromMs, std::int64_t toMs,
             const std::function<std::int64_t(std::int64_t)>& stamp) {
  for (std::int64_t at = fromMs; at < toMs; at += 10) {
    Event block = Block(at, toMs + 5);
    block.stampMs = stamp(at);
    events->push_back(block);
  }
}

// A stopped server from 2 s to 5 s: the silent input is filled as time goes
// on, then the server hands over what it held.
std::vector<Event> StallWithBacklog(const std::function<std::int64_t(std::int64_t)>& stamp) {
  std::vector<Event> events;
  Steady(&events, 1000, 2000);
  for (std::int64_t now = 2500; now <= 5000; now += 10) events.push_back(Fill(now - 400));
  Backlog(&events, 2000, 5000, stamp);
  Steady(&events, 5000, 8000);
  return events;
}

// The sound as written: each frame's true capture time, or kSilence.
struct Written {
  std::vector<std::int64_t> frames;
  std::int64_t originMs = 0;
  std::uint64_t silenceMs = 0;
  std::uint64_t droppedMs = 0;
};

Written Write(const std::vector<Event>& events, SoundClockKeeper& keeper) {
  Written out;
  bool first = true;
  for (const Event& event : events) {
    if (event.fill) {
      const std::uint64_t frames = keeper.FillTo(event.stampMs * 1000);
      out.frames.insert(out.frames.end(), frames, kSilence);
      out.silenceMs += frames;
      continue;
    }
    if (first) {
      out.originMs = event.stampMs;
      first = false;
    }
    const SoundPlacement placement =
        keeper.Place(event.stampMs * 1000, event.arrivedMs * 1000, event.frames, kRate);
    EXPECT_EQ(placement.skippedFrames + placement.keptFrames, event.frames);
    out.frames.insert(out.frames.end(), placement.silenceFrames, kSilence);
    out.silenceMs += placement.silenceFrames;
    out.droppedMs += placement.skippedFrames;
    for (std::uint64_t i = placement.skippedFrames; i < event.frames; ++i) {
      out.frames.push_back(event.trueMs + static_cast<std::int64_t>(i));
    }
  }
  return out;
}

// The largest distance between where a frame captured at or after `fromMs`
// was written and when it was captured.
std::int64_t LargestShiftFrom(const Written& written, std::int64_t fromMs) {
  std::int64_t largest = 0;
  for (std::size_t index = 0; index < written.frames.size(); ++index) {
    const std::int64_t truth = written.frames[index];
    if (truth == kSilence || truth < fromMs) continue;
    const std::int64_t at = written.originMs + static_cast<std::int64_t>(index);
    largest = std::max(largest, std::abs(at - truth));
  }
  return largest;
}

struct KeeperCase {
  std::string name;
  std::vector<Event> events;
  // Sound captured from here on must be at its time.
  std::int64_t judgedFromMs;
  std::uint64_t silenceMs;
  std::uint64_t droppedMs;
  // The written sound ends here (ms of the clock), within the bound.
  std::int64_t endMs;
};

std::vector<KeeperCase> Cases() {
  std::vector<KeeperCase> cases;
  {
    KeeperCase c{"SteadySoundIsWrittenAsItCame", {}, 1000, 0, 0, 3000};
    Steady(&c.events, 1000, 3000);
    cases.push_back(c);
  }
  {
    // Stamps off by up to 15 ms either way, the frames themselves unbroken.
    KeeperCase c{"JitterUnderTheBoundChangesNothing", {}, 1000, 0, 0, 3000};
    int turn = 0;
    for (std::int64_t at = 1000; at < 3000; at += 10, ++turn) {
      Event block = Block(at, at + 45);
      block.stampMs = at + ((turn + 1) % 3 - 1) * 15;
      c.events.push_back(block);
    }
    cases.push_back(c);
  }
  {
    // The device gave nothing for 2 s, then went on at its true times.
    KeeperCase c{"AGapBecomesSilenceOfItsLength", {}, 1000, 2000, 0, 6000};
    Steady(&c.events, 1000, 2000);
    Steady(&c.events, 4000, 6000);
    cases.push_back(c);
  }
  {
    // A stopped server: the silent input is filled as time goes on, then
    // the server hands over what it held, all at once, at its true times.
    KeeperCase c{"ABacklogAfterAStallIsDroppedWhereItOverlaps", {}, 1000, 0, 0, 8040};
    c.events = StallWithBacklog([](std::int64_t at) { return at; });
    // What is within the bound of the filled silence stays.
    c.silenceMs = 2600;
    c.droppedMs = 2560;
    cases.push_back(c);
  }
  {
    // The same backlog stamped as it arrived, as a capture that cannot ask
    // the server's timing does: no frame is written later than it came.
    KeeperCase c{"ABacklogStampedOnArrivalStillLeavesLaterSoundInPlace", {}, 5100, 0, 0, 8000};
    c.events = StallWithBacklog([](std::int64_t) { return 5005; });
    c.silenceMs = 3005;
    c.droppedMs = 2970;
    cases.push_back(c);
  }
  {
    // A 10 s stall whose backlog overflowed the rings: its first second came
    // through, then the middle was lost, then sound went on.
    KeeperCase c{"AStallLongerThanTheRingsLeavesSilenceForWhatWasLost", {}, 1000, 9000, 0, 15000};
    Steady(&c.events, 1000, 2000);
    Backlog(&c.events, 2000, 3000, [](std::int64_t at) { return at; });
    for (auto it = c.events.end() - 100; it != c.events.end(); ++it) it->arrivedMs = 12005;
    Steady(&c.events, 12000, 15000);
    cases.push_back(c);
  }
  return cases;
}

class SoundClockKeeperTable : public ::testing::TestWithParam<KeeperCase> {};

TEST_P(SoundClockKeeperTable, SoundStaysAtItsCaptureTime) {
  const KeeperCase& c = GetParam();
  SoundClockKeeper keeper;
  const Written written = Write(c.events, keeper);
  EXPECT_LE(LargestShiftFrom(written, c.judgedFromMs), kBoundMs);
  EXPECT_NEAR(static_cast<double>(written.silenceMs), static_cast<double>(c.silenceMs), 10.0);
  EXPECT_NEAR(static_cast<double>(written.droppedMs), static_cast<double>(c.droppedMs), 10.0);
  const std::int64_t endMs = written.originMs + static_cast<std::int64_t>(written.frames.size());
  EXPECT_NEAR(static_cast<double>(endMs), static_cast<double>(c.endMs), kBoundMs);
  EXPECT_NEAR(static_cast<double>(keeper.PositionUs() / 1000), static_cast<double>(endMs), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SoundClockKeeperTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KeeperCase>& param) {
                           return param.param.name;
                         });

// Two inputs of one recording stalled together, one of them with a backlog
// and one without: each keeps its own time, so they end side by side.
TEST(SoundClockKeeperTest, BothInputsOfOneStallEndSideBySide) {
  SoundClockKeeper microphone;
  SoundClockKeeper system;
  std::vector<Event> heard;
  std::vector<Event> played;
  Steady(&heard, 1000, 2000);
  Steady(&played, 1000, 2000);
  for (std::int64_t now = 2500; now <= 9000; now += 10) {
    heard.push_back(Fill(now - 400));
    played.push_back(Fill(now - 400));
  }
  Backlog(&played, 2000, 4000, [](std::int64_t at) { return at; });  // the speakers' backlog
  for (auto it = played.end() - 200; it != played.end(); ++it) it->arrivedMs = 9003;
  Steady(&heard, 9000, 12000);
  Steady(&played, 9000, 12000, 2);
  const Written mic = Write(heard, microphone);
  const Written sys = Write(played, system);
  EXPECT_LE(LargestShiftFrom(mic, 9000), kBoundMs);
  EXPECT_LE(LargestShiftFrom(sys, 9000), kBoundMs);
  EXPECT_NEAR(static_cast<double>(microphone.PositionUs()),
              static_cast<double>(system.PositionUs()), SoundClockKeeper::kDefaultBoundUs);
}

// An input that starts when the other has been mixed for a while lines up
// with what is mixed: its first frame lands at its capture time.
TEST(SoundClockKeeperTest, ALateInputJoinsWhereTheMixStands) {
  SoundClockKeeper late;
  late.JoinAt(1500 * 1000);
  const SoundPlacement first = late.Place(1800 * 1000, 1815 * 1000, 10, kRate);
  EXPECT_EQ(first.silenceFrames, 300u);
  EXPECT_EQ(first.keptFrames, 10u);
  SoundClockKeeper behind;
  behind.JoinAt(1900 * 1000);
  const SoundPlacement older = behind.Place(1800 * 1000, 2015 * 1000, 200, kRate);
  EXPECT_EQ(older.silenceFrames, 0u);
  EXPECT_EQ(older.skippedFrames, 100u);
  EXPECT_EQ(behind.PositionUs(), 2000 * 1000);
}

// A new stream of another rate (a switched device) goes on from where the
// old one ended.
TEST(SoundClockKeeperTest, AChangeOfRateKeepsThePosition) {
  SoundClockKeeper keeper;
  keeper.Place(1000000, 1015000, 480, 48000);  // 10 ms
  EXPECT_EQ(keeper.PositionUs(), 1010000);
  const SoundPlacement next = keeper.Place(1010000, 1025000, 441, 44100);
  EXPECT_EQ(next.silenceFrames, 0u);
  EXPECT_EQ(next.keptFrames, 441u);
  EXPECT_EQ(keeper.PositionUs(), 1020000);
  EXPECT_EQ(keeper.FillTo(1030000), 441u);
}

}  // namespace
