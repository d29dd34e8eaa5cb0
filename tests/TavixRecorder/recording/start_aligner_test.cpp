/*
 * Drives RecordingStartAligner through the orders in which sound and the first picture can reach
 * it, and checks which sound frames come back, when, and how many are counted as dropped. OnAudio
 * either holds frames or passes them on. OnFirstPicture releases what was held and sets the
 * cut-off. Flush gives back whatever is still held. The last test sends the aligner's output
 * through TsMuxer and parses the stream to check that picture and sound begin within one sound
 * frame of each other.
 */
#include "recording/RecordingStartAligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "muxer/TsMuxer.h"
#include "tests/TavixRecorder/muxer/ts_samples.h"
#include "tests/support/ts_checker.h"

namespace {

// Only the pts is set, because the aligner's results are judged by times alone.
PcmData Frame(std::uint32_t pts) {
  PcmData frame;
  frame.pts = pts;
  return frame;
}

std::vector<std::uint32_t> Times(const std::vector<PcmData>& frames) {
  std::vector<std::uint32_t> times;
  for (const auto& frame : frames) times.push_back(frame.pts);
  return times;
}

// The aligner uses 23 ms frames and a 2000 ms hold. None of these six frames reaches the hold, so
// all are held. At a picture at 100, frames ending at or before 100 go: 0, 23, 46 and 69
// (69+23=92) make the four dropped.
TEST(RecordingStartAligner, SoundBeforeTheFirstPictureIsHeldAndWhatEndsBeforeItDropped) {
  RecordingStartAligner aligner(23, 2000);
  for (std::uint32_t pts : {0u, 23u, 46u, 69u, 92u, 116u}) {
    EXPECT_TRUE(aligner.OnAudio(Frame(pts)).empty()) << pts;
  }
  // The first picture at 100 ms: the frame from 92 ms still covers it.
  EXPECT_EQ(Times(aligner.OnFirstPicture(100)), (std::vector<std::uint32_t>{92, 116}));
  // From then on sound passes as it comes, and the first picture counts once.
  EXPECT_EQ(Times(aligner.OnAudio(Frame(139))), std::vector<std::uint32_t>{139});
  EXPECT_TRUE(aligner.OnFirstPicture(140).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(162))), std::vector<std::uint32_t>{162});
  EXPECT_TRUE(aligner.Flush().empty());
  EXPECT_EQ(aligner.FramesDropped(), 4u);
}

// After the picture at 300, a frame is kept only if it ends strictly past it. 277+23 is exactly
// 300 and is dropped, while 278+23=301 passes.
TEST(RecordingStartAligner, SoundThatEndsBeforeTheFirstPictureIsDroppedWhenItComesLate) {
  RecordingStartAligner aligner(23, 2000);
  EXPECT_TRUE(aligner.OnFirstPicture(300).empty());
  EXPECT_TRUE(aligner.OnAudio(Frame(0)).empty());
  EXPECT_TRUE(aligner.OnAudio(Frame(277)).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(278))), std::vector<std::uint32_t>{278});
  EXPECT_EQ(aligner.FramesDropped(), 2u);
}

TEST(RecordingStartAligner, APictureFirstLetsAllSoundThrough) {
  RecordingStartAligner aligner(23, 2000);
  EXPECT_TRUE(aligner.OnFirstPicture(0).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(0))), std::vector<std::uint32_t>{0});
}

TEST(RecordingStartAligner, WithoutPicturesTheSoundIsKeptAfterTheHoldOrAtTheEnd) {
  // With a 100 ms hold and no picture, the frame at 100 is the one that lets the three held frames
  // out together.
  RecordingStartAligner aligner(23, 100);
  EXPECT_TRUE(aligner.OnAudio(Frame(0)).empty());
  EXPECT_TRUE(aligner.OnAudio(Frame(46)).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(100))), (std::vector<std::uint32_t>{0, 46, 100}));
  EXPECT_EQ(Times(aligner.OnAudio(Frame(123))), std::vector<std::uint32_t>{123});
  // A picture after the sound has started leaves the sound whole.
  EXPECT_TRUE(aligner.OnFirstPicture(400).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(146))), std::vector<std::uint32_t>{146});

  // With no picture and the hold not reached, Flush hands back every held frame in order.
  RecordingStartAligner ended(23, 2000);
  ended.OnAudio(Frame(0));
  ended.OnAudio(Frame(23));
  EXPECT_EQ(Times(ended.Flush()), (std::vector<std::uint32_t>{0, 23}));
}

// The writer's order of events on a busy machine: pictures from 300 ms, an
// encoder whose look-ahead gives each picture only 60 pictures later (2.4 s,
// past the hold), sound that reaches the writer half a second late. The file
// must still start with picture and sound together.
TEST(RecordingStartAligner, WithASlowEncoderAndLateSoundTheFileStartsWithThePicture) {
  constexpr std::uint32_t kFirstPicture = 300;
  constexpr std::uint32_t kPictureMs = 40;
  constexpr std::uint32_t kEncoderDelay = 60;
  constexpr std::uint32_t kSoundLate = 500;
  constexpr std::uint32_t kAacMs = 23;
  struct Event {
    std::uint32_t at;
    enum { kPictureTaken, kSample, kSound } what;
    std::uint32_t pts;
  };
  std::vector<Event> events;
  // Each picture is taken at its pts but reaches the muxer 60 pictures (2400 ms) later, so the
  // first sample is only written at 2700 ms.
  for (std::uint32_t i = 0; i < 150; ++i) {
    const std::uint32_t pts = kFirstPicture + i * kPictureMs;
    events.push_back({pts, Event::kPictureTaken, pts});
    events.push_back({pts + kEncoderDelay * kPictureMs, Event::kSample, pts});
  }
  // Sound pts step by 1024-sample AAC frames at 44.1 kHz, about 23.2 ms each, truncated to whole
  // ms. Each frame arrives 500 ms after its time.
  for (std::uint32_t k = 0; k < 300; ++k) {
    const auto pts = static_cast<std::uint32_t>(k * 1024ull * 1000 / 44100);
    events.push_back({pts + kSoundLate, Event::kSound, pts});
  }
  // Events are replayed by arrival time, and the stable sort keeps ties in the order they were
  // pushed.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });

  TsMuxer muxer;
  RecordingStartAligner aligner(kAacMs, 2000);
  std::string stream;
  const auto append = [&](const TsOutputBuffer& out) {
    stream.append(reinterpret_cast<const char*>(out.data), out.size);
  };
  const auto writeAudio = [&](const std::vector<PcmData>& frames) {
    for (const PcmData& frame : frames) {
      const auto adts = muxertest::MakeAdtsFrame(200);
      append(muxer.WriteAudio(adts.data(), static_cast<std::uint32_t>(adts.size()), frame.pts));
    }
  };
  // The picture-taken event at 300 sorts before the first sound (arriving at 500), so the aligner
  // learns the picture time from the capture rather than from the late encoder sample.
  bool pictureTaken = false;
  for (const Event& event : events) {
    if (event.what == Event::kPictureTaken) {
      // Published when the capture queues its first picture.
      if (!pictureTaken) writeAudio(aligner.OnFirstPicture(event.pts));
      pictureTaken = true;
    } else if (event.what == Event::kSound) {
      writeAudio(aligner.OnAudio(Frame(event.pts)));
    } else {
      const auto sample = muxertest::MakeVideoSample(500);
      append(muxer.WriteVideo(sample.data(), static_cast<std::uint32_t>(sample.size()), event.pts));
    }
  }
  writeAudio(aligner.Flush());

  const testsupport::TsCheckReport report = testsupport::CheckTransportStream(stream);
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  const std::uint64_t firstVideo = report.video.front().pts;
  const std::uint64_t firstAudio = report.audio.front().pts;
  // The report's times are in 90 kHz ticks, so one 23 ms frame is 2070 ticks. The first sound may
  // start at most one frame before or after the first picture.
  EXPECT_GE(firstAudio + kAacMs * 90, firstVideo)
      << "sound starts " << (firstVideo - firstAudio) / 90 << " ms before the picture";
  EXPECT_LE(firstAudio, firstVideo + kAacMs * 90);
}

}  // namespace
