#include "recording/StreamInterleaver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "muxer/TsMuxer.h"
#include "recording/RecordingStartAligner.h"
#include "tests/TavixRecorder/muxer/ts_samples.h"
#include "tests/support/ts_checker.h"

namespace {

PcmData Sound(std::uint32_t pts) {
  PcmData frame;
  frame.pts = pts;
  return frame;
}

std::shared_ptr<MemH264Sample> Picture(std::uint32_t pts) {
  auto sample = std::make_shared<MemH264Sample>(1);
  sample->SetPts(pts);
  return sample;
}

// What the interleaver wrote, in order: "a<ms>" for sound, "v<ms>" for a picture.
struct Written {
  std::vector<std::string> items;
  StreamInterleaver Make(std::uint32_t holdMs = 5000, std::uint32_t promiseMs = 30000) {
    StreamInterleaver::Bounds bounds;
    bounds.holdMs = holdMs;
    bounds.promiseMs = promiseMs;
    return StreamInterleaver(
        [this](const PcmData& frame) { items.push_back("a" + std::to_string(frame.pts)); },
        [this](const MemH264Sample& sample) { items.push_back("v" + std::to_string(sample.Pts())); },
        bounds);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(items);
    return taken;
  }
};
using Items = std::vector<std::string>;

TEST(StreamInterleaver, EachStreamWaitsUntilTheOtherHasReachedItsTime) {
  Written written;
  StreamInterleaver interleaver = written.Make();
  // Sound runs ahead: held, as nothing says a picture will not come first.
  interleaver.OnAudio(Sound(0));
  interleaver.OnAudio(Sound(23));
  interleaver.OnAudio(Sound(46));
  EXPECT_TRUE(written.Take().empty());
  // A picture at 30 lets out the sound before it, then itself once the
  // sound has passed its time; equal times put the sound first.
  interleaver.OnVideo(Picture(30));
  EXPECT_EQ(written.Take(), (Items{"a0", "a23", "v30"}));
  interleaver.OnVideo(Picture(46));
  EXPECT_EQ(written.Take(), (Items{"a46", "v46"}));
  interleaver.OnAudio(Sound(69));
  EXPECT_TRUE(written.Take().empty());
  // A late picture of a time the sound has passed goes out at once.
  interleaver.OnVideo(Picture(60));
  EXPECT_EQ(written.Take(), (Items{"v60"}));
  interleaver.Flush();
  EXPECT_EQ(written.Take(), (Items{"a69"}));
}

TEST(StreamInterleaver, AStreamThatStopsHoldsTheOtherOnlyForTheBound) {
  Written written;
  StreamInterleaver interleaver = written.Make(100);
  interleaver.OnVideo(Picture(0));
  interleaver.OnAudio(Sound(10));
  EXPECT_EQ(written.Take(), (Items{"v0"}));
  // No more pictures: the sound goes out once it has been held longer than
  // the bound, counted in the sound's own time.
  for (std::uint32_t pts = 33; pts <= 110; pts += 23) interleaver.OnAudio(Sound(pts));
  EXPECT_TRUE(written.Take().empty());
  interleaver.OnAudio(Sound(125));
  EXPECT_EQ(written.Take(), (Items{"a10"}));
  // At the end nothing held is lost, and it all goes in time order, the
  // pictures that come back included.
  interleaver.OnVideo(Picture(40));
  interleaver.OnVideo(Picture(80));
  EXPECT_EQ(written.Take(), (Items{"a33", "v40", "a56", "a79", "v80"}));
  interleaver.Flush();
  EXPECT_EQ(written.Take(), (Items{"a102", "a125"}));
  interleaver.Flush();
  EXPECT_TRUE(written.Take().empty());
}

// Pictures the encoder has taken hold the sound of their time past the
// bound, up to the far one; a stream that has ended holds nothing.
TEST(StreamInterleaver, SoundWaitsForPicturesTakenUntilTheyComeOrTheStreamEnds) {
  struct Case {
    const char* name;
    bool picturesEnd;
    std::uint32_t promiseMs;
    Items expected;
  };
  const std::vector<Case> cases = {
      {"TakenPicturesHoldTheSound", false, 1000, {}},
      {"APromiseNotKeptIsWaitedForOnlySoLong", false, 200, {"a0", "a100"}},
      {"EndedPicturesHoldNothing", true, 1000, {"a0", "a100", "a200", "a300", "a400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written written;
    StreamInterleaver interleaver = written.Make(100, c.promiseMs);
    interleaver.OnPicturesTaken(500);
    for (std::uint32_t pts = 0; pts <= 400; pts += 100) interleaver.OnAudio(Sound(pts));
    if (c.picturesEnd) interleaver.OnPicturesEnded();
    EXPECT_EQ(written.Take(), c.expected);
    interleaver.OnVideo(Picture(250));
    interleaver.Flush();
    const Items rest = written.Take();
    EXPECT_EQ(rest.size(), 6 - c.expected.size());
  }
}

// The writer's order of events on a busy machine, through the real muxer: a
// 20 s recording whose encoder gives each picture back 8 s after it was
// taken (its look-ahead at a slow pace, longer than the hold), sound that
// reaches the writer at once. The file
// must run its streams side by side, with the tables every 400 ms, and a
// file cut at any moment must end its two streams together.
TEST(StreamInterleaver, WithASlowEncoderTheFileKeepsItsStreamsTogether) {
  constexpr std::uint32_t kPictureMs = 40;
  constexpr std::uint32_t kEncoderDelayMs = 8000;
  constexpr std::uint32_t kRecordingMs = 20000;
  enum class What { kPictureTaken, kPicture, kSound };
  struct Event {
    std::uint32_t at;
    What what;
    std::uint32_t pts;
  };
  std::vector<Event> events;
  for (std::uint32_t pts = 0; pts < kRecordingMs; pts += kPictureMs) {
    events.push_back({pts, What::kPictureTaken, pts});
    // The encoder's flush gives back what it still holds at the stop.
    events.push_back({std::min(pts + kEncoderDelayMs, kRecordingMs), What::kPicture, pts});
  }
  for (std::uint32_t k = 0;; ++k) {
    const auto pts = static_cast<std::uint32_t>(k * 1024ull * 1000 / 44100);
    if (pts >= kRecordingMs) break;
    events.push_back({pts, What::kSound, pts});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });

  TsMuxer muxer;
  std::string stream;
  std::vector<std::size_t> sizeAfterEvent;  // the file as it stands after each event
  const auto append = [&](const TsOutputBuffer& out) {
    stream.append(reinterpret_cast<const char*>(out.data), out.size);
  };
  StreamInterleaver interleaver(
      [&](const PcmData& frame) {
        const auto adts = muxertest::MakeAdtsFrame(200);
        append(muxer.WriteAudio(adts.data(), static_cast<std::uint32_t>(adts.size()), frame.pts));
      },
      [&](const MemH264Sample& sample) {
        const auto bytes = muxertest::MakeVideoSample(500);
        append(muxer.WriteVideo(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                static_cast<std::uint32_t>(sample.Pts())));
      });
  for (const Event& event : events) {
    if (event.what == What::kPictureTaken) {
      interleaver.OnPicturesTaken(event.pts);
    } else if (event.what == What::kPicture) {
      interleaver.OnVideo(Picture(event.pts));
    } else {
      interleaver.OnAudio(Sound(event.pts));
    }
    sizeAfterEvent.push_back(stream.size());
  }
  interleaver.Flush();

  const testsupport::TsCheckReport report = testsupport::CheckTransportStream(stream);
  ASSERT_TRUE(report.ok()) << report.Summary();
  EXPECT_EQ(report.video.size(), kRecordingMs / kPictureMs);
  EXPECT_LE(report.MaxStreamDrift(), 100u * 90u);
  const double expectedTables = kRecordingMs / 400.0;
  EXPECT_NEAR(static_cast<double>(report.tables), expectedTables, expectedTables * 0.2);

  // Killed while the encoder still held 8 s of pictures: the file as it
  // stood then ends both streams together.
  const std::size_t killedAt = sizeAfterEvent[sizeAfterEvent.size() / 2];
  const auto cut = testsupport::CheckTransportStream(stream.substr(0, killedAt));
  ASSERT_TRUE(cut.ok()) << cut.Summary();
  ASSERT_FALSE(cut.video.empty());
  ASSERT_FALSE(cut.audio.empty());
  const auto lastVideo = static_cast<std::int64_t>(cut.video.back().pts);
  const auto lastAudio = static_cast<std::int64_t>(cut.audio.back().pts);
  EXPECT_LE(std::abs(lastVideo - lastAudio), 100 * 90);
}

}  // namespace
