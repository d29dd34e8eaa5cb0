#include "recording/RecordingStartAligner.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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

TEST(RecordingStartAligner, SoundBeforeTheFirstPictureIsHeldAndWhatEndsBeforeItDropped) {
  RecordingStartAligner aligner(23, 2000);
  for (std::uint32_t pts : {0u, 23u, 46u, 69u, 92u, 116u}) {
    EXPECT_TRUE(aligner.OnAudio(Frame(pts)).empty()) << pts;
  }
  // The first picture at 100 ms: the frame from 92 ms still covers it.
  EXPECT_EQ(Times(aligner.OnVideo(100)), (std::vector<std::uint32_t>{92, 116}));
  // From then on sound and later pictures pass as they come.
  EXPECT_EQ(Times(aligner.OnAudio(Frame(139))), std::vector<std::uint32_t>{139});
  EXPECT_TRUE(aligner.OnVideo(140).empty());
  EXPECT_TRUE(aligner.Flush().empty());
}

TEST(RecordingStartAligner, APictureFirstLetsAllSoundThrough) {
  RecordingStartAligner aligner(23, 2000);
  EXPECT_TRUE(aligner.OnVideo(0).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(0))), std::vector<std::uint32_t>{0});
}

TEST(RecordingStartAligner, WithoutPicturesTheSoundIsKeptAfterTheHoldOrAtTheEnd) {
  RecordingStartAligner aligner(23, 100);
  EXPECT_TRUE(aligner.OnAudio(Frame(0)).empty());
  EXPECT_TRUE(aligner.OnAudio(Frame(46)).empty());
  EXPECT_EQ(Times(aligner.OnAudio(Frame(100))), (std::vector<std::uint32_t>{0, 46, 100}));
  EXPECT_EQ(Times(aligner.OnAudio(Frame(123))), std::vector<std::uint32_t>{123});

  RecordingStartAligner ended(23, 2000);
  ended.OnAudio(Frame(0));
  ended.OnAudio(Frame(23));
  EXPECT_EQ(Times(ended.Flush()), (std::vector<std::uint32_t>{0, 23}));
}

}  // namespace
