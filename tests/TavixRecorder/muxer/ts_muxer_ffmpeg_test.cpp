// Real encoder output through the muxer: the file must pass our checker and
// be read by ffmpeg without a single warning, every picture and frame there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "muxer/TsMuxer.h"
#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/ts_checker.h"
#include "ts_samples.h"

namespace {

using muxertest::Bytes;
using muxertest::Sample;
using namespace std::chrono_literals;

constexpr int kPictures = 50;  // two seconds at 25 per second
constexpr uint32_t kPictureMs = 40;

class TsMuxerFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string h264 = folder_.path() + "/video.h264";
    const std::string aac = folder_.path() + "/audio.aac";
    // Baseline without B-pictures, as the recorder's encoders produce it.
    Encode({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-frames:v",
            std::to_string(kPictures), "-c:v", "libx264", "-profile:v", "baseline", "-bf", "0",
            "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264", h264});
    Encode({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2",
            "-c:a", "aac", "-f", "adts", aac});
    pictures_ = muxertest::SplitAccessUnits(testsupport::ReadFile(h264));
    frames_ = muxertest::SplitAdtsFrames(testsupport::ReadFile(aac));
    ASSERT_EQ(pictures_.size(), static_cast<size_t>(kPictures));
    ASSERT_GT(frames_.size(), 80u);
  }

  static void Encode(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
    const auto result = platform::process::Run("ffmpeg", arguments, 120s);
    ASSERT_TRUE(result.started && !result.timedOut && result.exitCode == 0) << result.output;
  }

  // Every picture and frame with its time: pictures from videoStartMs every
  // 40 ms, AAC frames from audioStartMs every 1024 samples at 44.1 kHz.
  std::vector<Sample> Timed(uint32_t videoStartMs, uint32_t audioStartMs) const {
    std::vector<Sample> samples;
    for (size_t i = 0; i < pictures_.size(); ++i) {
      samples.push_back({true, videoStartMs + static_cast<uint32_t>(i) * kPictureMs, pictures_[i]});
    }
    for (size_t i = 0; i < frames_.size(); ++i) {
      samples.push_back(
          {false, audioStartMs + static_cast<uint32_t>(i * 1024 * 1000 / 44100), frames_[i]});
    }
    return samples;
  }

  // The order in which the writer thread receives them: audio as it comes,
  // pictures after the encoder's delay.
  static void ArrivalOrder(std::vector<Sample>& samples, uint32_t videoDelayMs) {
    std::stable_sort(samples.begin(), samples.end(),
                     [videoDelayMs](const Sample& a, const Sample& b) {
                       const uint32_t arrivalA = a.timeMs + (a.video ? videoDelayMs : 0);
                       const uint32_t arrivalB = b.timeMs + (b.video ? videoDelayMs : 0);
                       if (arrivalA != arrivalB) return arrivalA < arrivalB;
                       return !a.video && b.video;  // the writer takes audio first
                     });
  }

  std::string WriteFile(const std::string& stream) const {
    const std::string path = folder_.path() + "/recording.ts";
    std::ofstream(path, std::ios::binary) << stream;
    return path;
  }

  static void ExpectFfmpegReadsCleanly(const std::string& path) {
    const auto result = platform::process::Run(
        "ffmpeg", {"-nostdin", "-v", "warning", "-xerror", "-i", path, "-f", "null", "-"}, 120s);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "");
  }

  static std::string CountFrames(const std::string& path, const std::string& stream) {
    const auto result =
        platform::process::Run("ffprobe",
                               {"-v", "error", "-count_frames", "-select_streams", stream,
                                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                               120s);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The stream is listed under its program too: the first line will do.
    return result.output.substr(0, result.output.find('\n'));
  }

  void ExpectSamplesCarried(const testsupport::TsCheckReport& report) const {
    ASSERT_EQ(report.video.size(), pictures_.size());
    ASSERT_EQ(report.audio.size(), frames_.size());
    for (size_t i = 0; i < pictures_.size(); ++i)
      EXPECT_EQ(report.video[i].payload, pictures_[i]) << i;
    for (size_t i = 0; i < frames_.size(); ++i) EXPECT_EQ(report.audio[i].payload, frames_[i]) << i;
  }

  testsupport::TempFolder folder_;
  std::vector<Bytes> pictures_;
  std::vector<Bytes> frames_;
};

TEST_F(TsMuxerFfmpegTest, InterleavedRecordingFromTimeZeroPassesCheckerAndFfmpeg) {
  std::vector<Sample> samples = Timed(0, 0);
  ArrivalOrder(samples, 0);
  const std::string path = WriteFile(muxertest::Mux(samples));

  const auto report = testsupport::CheckTransportStreamFile(path);
  ASSERT_TRUE(report.ok()) << report.Summary();
  ExpectSamplesCarried(report);
  EXPECT_EQ(report.video.front().pts, 90000u);
  EXPECT_EQ(report.video.back().pts, 90000u + (kPictures - 1) * kPictureMs * 90);
  EXPECT_GE(report.tables, 5u);  // two seconds, tables every 400 ms or so

  ExpectFfmpegReadsCleanly(path);
  EXPECT_EQ(CountFrames(path, "v:0"), std::to_string(kPictures));
  EXPECT_EQ(CountFrames(path, "a:0"), std::to_string(frames_.size()));
}

TEST_F(TsMuxerFfmpegTest, LatePicturesWithEarlierTimesKeepOneTimeLine) {
  // Sound starts at 1000 ms and is written first; the first picture was
  // taken at 960 ms but reaches the writer 150 ms later.
  std::vector<Sample> samples = Timed(960, 1000);
  ArrivalOrder(samples, 150);
  ASSERT_FALSE(samples.front().video);
  const std::string path = WriteFile(muxertest::Mux(samples));

  const auto report = testsupport::CheckTransportStreamFile(path);
  ASSERT_TRUE(report.ok()) << report.Summary();
  ExpectSamplesCarried(report);
  EXPECT_EQ(report.audio.front().pts, 90000u);
  EXPECT_EQ(report.video.front().pts, 90000u - 40 * 90);
  // Each stream's stamps follow its own times on the shared line.
  EXPECT_EQ(report.video.back().pts, 86400u + (kPictures - 1) * kPictureMs * 90);
  EXPECT_EQ(report.audio.back().pts,
            90000u + static_cast<uint64_t>((frames_.size() - 1) * 1024 * 1000 / 44100) * 90);

  ExpectFfmpegReadsCleanly(path);
  EXPECT_EQ(CountFrames(path, "v:0"), std::to_string(kPictures));
}

}  // namespace
