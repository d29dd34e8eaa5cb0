// The text caption: where and how it is drawn, that it matches ffmpeg's own
// drawtext with the same font, and what it leaves alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "mixta_video_processing/I420DrawText.h"
#include "platform/process/process.h"
#include "tests/mixta_video_processing/video_test_support.h"
#include "tests/support/child_process.h"

namespace {

using testsupport::I420Picture;
using vptest::MakeFrame;
using vptest::PictureOf;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Every plane is filled with 128, so unchanged chroma reads 128 in both U and V, which the first
// test relies on.
I420Picture Grey(int width = kWidth, int height = kHeight) { return I420Picture(width, height, 128); }

class DrawTextTest : public vptest::LoggedTest {
 protected:
  // The picture drawn, or an empty one when nothing came out.
  I420Picture Draw(I420DrawText& overlay, const I420Picture& picture, const std::string& text,
                   int fontSize) {
    // MakeFrame without padding gives linesize equal to the plane width.
    auto frame = MakeFrame(picture);
    AVFrame* drawn = overlay.DrawYuvText(frame.get(), text, fontSize);
    // A 0x0 picture stands for no output, so tests can check size() against 0.
    if (drawn == nullptr) return I420Picture(0, 0);
    EXPECT_EQ(drawn->format, AV_PIX_FMT_YUV420P);
    return PictureOf(drawn);
  }
};

// Text size 32 is drawn on grey. Every changed luma pixel must lie at column 50 or more and at row
// 50 or more, and its row must be below 50 + 2*32 = 114.
TEST_F(DrawTextTest, DrawsGreenTextOnlyBelowAndRightOfFiftyFifty) {
  I420DrawText overlay;
  const I420Picture grey = Grey();
  const I420Picture drawn = Draw(overlay, grey, "Hello, board", 32);
  ASSERT_EQ(drawn.width(), kWidth);
  ASSERT_EQ(drawn.height(), kHeight);
  int changedLuma = 0;
  for (int row = 0; row < kHeight; ++row) {
    for (int col = 0; col < kWidth; ++col) {
      const std::size_t at = static_cast<std::size_t>(row) * kWidth + col;
      if (drawn.y()[at] == grey.y()[at]) continue;
      ++changedLuma;
      EXPECT_GE(col, 50);
      EXPECT_GE(row, 50);
      EXPECT_LT(row, 50 + 2 * 32);
    }
  }
  // More than 200 changed luma pixels shows the text was really drawn.
  EXPECT_GT(changedLuma, 200);
  // Green has both colour differences below the middle.
  int changedChroma = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(drawn.chromaWidth()) * drawn.chromaHeight(); ++i) {
    if (drawn.u()[i] == 128 && drawn.v()[i] == 128) continue;
    ++changedChroma;
    // Any chroma sample changed from the grey 128 must have U and V at or below 128, as green has.
    EXPECT_LE(drawn.u()[i], 128);
    EXPECT_LE(drawn.v()[i], 128);
  }
  EXPECT_GT(changedChroma, 50);
}

// The caption holds %, braces, a colon, backslashes, a comma, brackets, a semicolon and quotes.
// ffmpeg reads it from a file with expansion=none, so it draws the text literally, and the result
// must match ours byte for byte.
TEST_F(DrawTextTest, SpecialCharactersAreDrawnAsFfmpegDrawsThemFromAFile) {
  const std::string text = "it's 50% {pts} %{n}: C:\\dir\\ a,b [x] ;'";
  const int fontSize = 24;
  const I420Picture grey = Grey();
  I420DrawText overlay;
  const I420Picture ours = Draw(overlay, grey, text, fontSize);
  ASSERT_EQ(ours.size(), grey.size());

  testsupport::TempFolder folder;
  const std::string input = folder.path() + "/grey.yuv";
  const std::string textFile = folder.path() + "/caption.txt";
  const std::string output = folder.path() + "/drawn.yuv";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
  std::ofstream(textFile, std::ios::binary) << text;
  // The same FreeSans font is given to ffmpeg, so glyph shapes cannot differ.
  const std::string font = testsupport::BinaryFolder() + "/FreeSans.ttf";
  const std::string filter = "drawtext=textfile=" + textFile +
                             ":expansion=none:x=50:y=50:fontsize=" + std::to_string(fontSize) +
                             ":fontcolor=green:fontfile=" + font;
  // ffmpeg reads the grey picture as raw yuv420p of the stated size and writes raw yuv420p back,
  // within a 60-second limit.
  const auto run = platform::process::Run(
      "ffmpeg",
      {"-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
       std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", input, "-vf", filter, "-f",
       "rawvideo", "-pix_fmt", "yuv420p", output},
      std::chrono::seconds(60));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string theirs = testsupport::ReadFile(output);
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_TRUE(std::equal(ours.bytes().begin(), ours.bytes().end(),
                         reinterpret_cast<const uint8_t*>(theirs.data())));
  // Equal output must still differ from the grey input, or an empty drawing on both sides would
  // pass.
  EXPECT_FALSE(ours.bytes() == grey.bytes());
}

TEST_F(DrawTextTest, LeavesTheCallersFrameAndFolderAsTheyWere) {
  const auto folderBefore = std::filesystem::current_path();
  const I420Picture grey = Grey();
  // 16 bytes of padding per line make linesize differ from width, so any code that assumes tight
  // rows is caught.
  auto frame = MakeFrame(grey, 16);
  AVBufferRef* buffer = frame->buf[0];
  I420DrawText overlay;
  AVFrame* drawn = overlay.DrawYuvText(frame.get(), "caption", 20);
  ASSERT_NE(drawn, nullptr);
  EXPECT_NE(drawn, frame.get());
  // The caller's frame must keep its own buffer and picture; the text goes into a different frame
  // object.
  EXPECT_EQ(frame->buf[0], buffer);
  EXPECT_EQ(frame->width, kWidth);
  EXPECT_TRUE(PictureOf(frame.get()).bytes() == grey.bytes());
  EXPECT_FALSE(PictureOf(drawn).bytes() == grey.bytes());
  // Drawing must not change the process's current folder.
  EXPECT_EQ(std::filesystem::current_path(), folderBefore);
  // The picture returned can be drawn on again.
  AVFrame* again = overlay.DrawYuvText(drawn, "caption", 20);
  ASSERT_NE(again, nullptr);
}

// With size 0 the font size is width / 40, so 1920 gives 48. The result must match an explicit 48
// and differ from 40. Each size gets its own overlay, because one overlay keeps its first font
// size for the same text.
TEST_F(DrawTextTest, ZeroFontSizeIsAFortiethOfTheWidth) {
  const I420Picture wide = Grey(1920, 1080);
  I420DrawText automatic, explicit48, explicit40;
  const I420Picture fromZero = Draw(automatic, wide, "Size", 0);
  ASSERT_EQ(fromZero.size(), wide.size());
  EXPECT_TRUE(fromZero.bytes() == Draw(explicit48, wide, "Size", 48).bytes());
  EXPECT_FALSE(fromZero.bytes() == Draw(explicit40, wide, "Size", 40).bytes());
}

TEST_F(DrawTextTest, SameTextAndPictureSizeKeepTheGraphAndItsFontSize) {
  I420DrawText overlay;
  const I420Picture grey = Grey();
  const I420Picture first = Draw(overlay, grey, "Abc", 20);
  // With the same text and picture size, the overlay keeps the graph it built, so size 60 is
  // ignored and draws like 20.
  const I420Picture second = Draw(overlay, grey, "Abc", 60);
  ASSERT_EQ(second.size(), grey.size());
  EXPECT_TRUE(first.bytes() == second.bytes());
  // A new text takes the new size.
  I420DrawText fresh;
  // A changed text rebuilds the graph with the new size, matching a new overlay at 60.
  EXPECT_TRUE(Draw(overlay, grey, "Abd", 60).bytes() == Draw(fresh, grey, "Abd", 60).bytes());
  EXPECT_TRUE(Log().Lines().empty());
}

TEST_F(DrawTextTest, AfterAFailedRebuildTheLastGoodTextIsDrawnRight) {
  I420DrawText overlay;
  const I420Picture grey = Grey();
  const I420Picture good = Draw(overlay, grey, "Abc", 20);
  ASSERT_EQ(good.size(), grey.size());
  // A font size the filter cannot take fails while the graph is set up.
  EXPECT_EQ(Draw(overlay, grey, "Xyz", std::numeric_limits<int>::max()).size(), 0u);
  EXPECT_TRUE(Log().Contains("avfilter_graph_parse_ptr faild:"));
  // After the failure, the previous text at size 20 must still draw exactly as before.
  EXPECT_TRUE(Draw(overlay, grey, "Abc", 20).bytes() == good.bytes());
}

TEST_F(DrawTextTest, LongTextsAndNewPictureSizesAreDrawn) {
  I420DrawText overlay;
  const std::string longText(3000, 'W');
  // 3000 'W's run far past the 640-pixel width; the full-size picture must still come back.
  EXPECT_EQ(Draw(overlay, Grey(), longText, 20).size(), Grey().size());
  // The same overlay then meets an odd 321x241 size and must rebuild for it.
  const I420Picture odd = Grey(321, 241);
  const I420Picture drawn = Draw(overlay, odd, "odd", 20);
  ASSERT_EQ(drawn.size(), odd.size());
  EXPECT_FALSE(drawn.bytes() == odd.bytes());
}

// Null and BGRA frames give nullptr. The same overlay must still draw an I420 picture afterwards.
TEST_F(DrawTextTest, RefusesWhatIsNoI420Picture) {
  I420DrawText overlay;
  EXPECT_EQ(overlay.DrawYuvText(nullptr, "x", 20), nullptr);
  vptest::FramePtr bgra(av_frame_alloc());
  bgra->format = AV_PIX_FMT_BGRA;
  bgra->width = 64;
  bgra->height = 64;
  // Alignment 0 lets av_frame_get_buffer choose its own.
  ASSERT_GE(av_frame_get_buffer(bgra.get(), 0), 0);
  EXPECT_EQ(overlay.DrawYuvText(bgra.get(), "x", 20), nullptr);
  EXPECT_EQ(Draw(overlay, Grey(), "x", 20).size(), Grey().size());
}

}  // namespace
