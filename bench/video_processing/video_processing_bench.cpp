// The video processing library at 1920 x 1080 on 300 desktop-like pictures:
// encoding with the library's settings beside ffmpeg's libx264 with the same
// settings on one thread, decoding the library's stream beside ffmpeg's
// decoder on one thread, then scaling to 1280 x 720, BGRA conversion and the
// caption. Prints frames per processor second and the ratios to ffmpeg.
//
//   video_processing_bench [folder]   (keeps the pictures and both streams there)
#include <libyuv.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench/support/cpu_time.h"
#include "bench/support/desktop_picture.h"
#include "mixta_video_processing/I420DrawText.h"
#include "mixta_video_processing/I420Scale.h"
#include "mixta_video_processing/I420ToBGRA.h"
#include "mixta_video_processing/VideoDecoder.h"
#include "mixta_video_processing/VideoEncoder.h"
#include "tests/support/child_process.h"

namespace {

using benchsupport::ProcessCpuSeconds;
using benchsupport::RunForCpu;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 300;
// The 300 pictures cycle through these 25 by index modulo 25, both in this program and, through
// the raw file, in ffmpeg.
constexpr int kDistinctPictures = 25;
constexpr int kBitrate = 3000;
constexpr int kFps = 25;
// I420 holds a full-size Y plane plus two quarter-size chroma planes, so 1920 × 1080 × 3 / 2 =
// 3110400 bytes per picture.
constexpr std::size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// libx264 options equal to the library's own choice.
const char* const kX264Params =
    "keyint=25:min-keyint=1:scenecut=0:bframes=0:b-adapt=0:ref=4:no-deblock=1:no-cabac=1:"
    "repeat-headers=1:bitrate=3000:vbv-maxrate=5000:vbv-bufsize=5000:aq-mode=0:rc-lookahead=0:"
    "analyse=none:8x8dct=0:weightp=0:weightb=0:me=dia:subme=0:mixed-refs=0:trellis=0";

// DesktopPicture writes bytes B, G, R, A, the order libyuv's ARGBToI420 reads. Each result is one
// contiguous buffer of Y, then U, then V, each chroma row kWidth / 2 bytes.
std::vector<std::vector<uint8_t>> I420Pictures() {
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kDistinctPictures; ++i) {
    const std::vector<uint8_t> argb = benchsupport::DesktopPicture(kWidth, kHeight, i);
    std::vector<uint8_t> i420(kPictureBytes);
    uint8_t* y = i420.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    libyuv::ARGBToI420(argb.data(), kWidth * 4, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth,
                       kHeight);
    pictures.push_back(std::move(i420));
  }
  return pictures;
}

// Points the frame's planes into the vector without copying, so the vector must outlive the frame
// and must not reallocate while the frame is in use.
AVFrame* FrameOf(std::vector<uint8_t>& i420) {
  AVFrame* frame = av_frame_alloc();
  frame->format = 0;  // AV_PIX_FMT_YUV420P
  frame->width = kWidth;
  frame->height = kHeight;
  frame->data[0] = i420.data();
  frame->data[1] = i420.data() + kWidth * kHeight;
  frame->data[2] = frame->data[1] + kWidth * kHeight / 4;
  frame->linesize[0] = kWidth;
  frame->linesize[1] = frame->linesize[2] = kWidth / 2;
  return frame;
}

// Frames per processor second: 300 pictures in 4.0 s print 75.0 fps.
void Report(const char* what, double ours) {
  std::printf("%-34s %8.1f fps\n", what, kPictures / ours);
}

// A ratio above 1 means this program's step used less processor time than ffmpeg's. A nonpositive
// time, which RunForCpu's -1 or a failed subtraction yields, prints that ffmpeg did not run.
void Report(const char* what, double ours, double theirs) {
  const double ourFps = kPictures / ours;
  if (theirs <= 0) {
    std::printf("%-34s %8.1f fps   ffmpeg: did not run\n", what, ourFps);
    return;
  }
  const double theirFps = kPictures / theirs;
  std::printf("%-34s %8.1f fps   ffmpeg %8.1f fps   ratio %.2f\n", what, ourFps, theirFps,
              ourFps / theirFps);
}

// Runs the step for every picture index from 0 to 299 and returns the process's processor time
// over those calls. Because that time is the whole process's, it also counts any threads the
// library runs meanwhile.
template <typename Step>
double CpuFor(Step step) {
  const double before = ProcessCpuSeconds();
  for (int i = 0; i < kPictures; ++i) step(i);
  return ProcessCpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
  auto pictures = I420Pictures();
  testsupport::TempFolder temporary;
  // With no argument the files go to a temporary folder; a given folder keeps them after the run.
  const std::string folder = argc > 1 ? argv[1] : temporary.path();
  const std::string raw = folder + "/pictures.yuv";
  const std::string ourStream = folder + "/ours.h264";
  const std::string theirStream = folder + "/theirs.h264";
  {
    // Only the 25 distinct pictures are written; ffmpeg's -stream_loop -1 with -frames:v 300
    // repeats them to reach 300 frames.
    std::ofstream file(raw, std::ios::binary);
    for (const auto& picture : pictures) {
      file.write(reinterpret_cast<const char*>(picture.data()),
                 static_cast<std::streamsize>(picture.size()));
    }
  }

  // Encoding: the same 300 pictures (25 distinct ones, in turn) both ways.
  VideoEncoder encoder;
  if (!encoder.Init(kWidth, kHeight, kBitrate, kFps)) {
    std::fprintf(stderr, "the encoder did not open\n");
    return 1;
  }
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> accessUnits;
  const double ourEncode = CpuFor([&](int i) {
    NalData* nals = nullptr;
    unsigned int count = 0;
    auto& picture = pictures[static_cast<std::size_t>(i % kDistinctPictures)];
    // A failed Encode skips that picture, so there may be fewer than 300 access units; each access
    // unit joins all NAL units of one picture.
    if (!encoder.Encode(picture.data(), static_cast<unsigned>(picture.size()), nals, count)) return;
    accessUnits.emplace_back();
    for (unsigned int n = 0; n < count; ++n) {
      accessUnits.back().insert(accessUnits.back().end(), nals[n].data, nals[n].data + nals[n].size);
    }
  });
  for (const auto& unit : accessUnits) stream.insert(stream.end(), unit.begin(), unit.end());
  std::ofstream(ourStream, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  // Shared raw-input arguments, so that both ffmpeg runs read the pictures the same way.
  const std::vector<std::string> input = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                          "-stream_loop", "-1", "-f", "rawvideo", "-pix_fmt",
                                          "yuv420p", "-s", "1920x1080", "-framerate", "25",
                                          "-i", raw, "-frames:v", std::to_string(kPictures)};
  std::vector<std::string> encode = input;
  encode.insert(encode.end(), {"-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-tune",
                               "zerolatency", "-profile:v", "baseline", "-x264-params",
                               kX264Params, "-f", "h264", theirStream});
  // Sends the decoded input to the null muxer, which costs reading without encoding; this time is
  // subtracted from the full run below.
  std::vector<std::string> readOnly = input;
  readOnly.insert(readOnly.end(), {"-f", "null", "-"});
  // ffmpeg's time to read the pictures and hand them on is not encoding.
  const double theirRead = RunForCpu(readOnly);
  const double theirWhole = RunForCpu(encode);
  // Either run failing leaves -1, which Report prints as not run. Example: 9.0 s in all with 1.5 s
  // of reading gives 7.5 s of encoding.
  const double theirEncode = theirWhole > 0 && theirRead > 0 ? theirWhole - theirRead : -1;
  std::printf("ffmpeg: %.2f s processor time in all, %.2f s of it reading the pictures\n",
              theirWhole, theirRead);
  // Bitrate: the stream's bytes × 8 / 1000 over 300 / 25 = 12 seconds of video; 4.5 MB gives 3000
  // kbit/s.
  std::printf("%d pictures of %dx%d, %d kbit/s: ours %zu access units, %.0f kbit/s\n", kPictures,
              kWidth, kHeight, kBitrate, accessUnits.size(),
              static_cast<double>(stream.size()) * 8 / 1000 / (kPictures / double(kFps)));
  Report("encode (libx264, 1 thread)", ourEncode, theirEncode);

  // Decoding: the library's own stream both ways.
  VideoDecoder decoder;
  int decoded = 0;
  // Indices past the number of access units do nothing but still count toward the 300 in Report.
  // decoded counts only calls that returned a picture.
  const double ourDecode = CpuFor([&](int i) {
    if (static_cast<std::size_t>(i) >= accessUnits.size()) return;
    auto& unit = accessUnits[static_cast<std::size_t>(i)];
    decoded += decoder.Decode(unit.data(), static_cast<unsigned>(unit.size())) != nullptr;
  });
  // ffmpeg decodes the same stream this program produced, on one thread.
  const double theirDecode = RunForCpu(
      {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", ourStream, "-f", "null", "-"});
  std::printf("decoded pictures: %d\n", decoded);
  Report("decode (H.264, 1 thread)", ourDecode, theirDecode);

  // One frame per distinct picture, wrapping the buffers in place; the steps below cycle through
  // them as the encoder did.
  std::vector<AVFrame*> frames;
  for (auto& picture : pictures) frames.push_back(FrameOf(picture));
  I420Scale scaler;
  const double scale = CpuFor([&](int i) {
    scaler.Convert(frames[static_cast<std::size_t>(i % kDistinctPictures)], 1280, 720);
  });
  Report("scale 1920x1080 -> 1280x720", scale);
  I420ToBGRA converter;
  const double bgra = CpuFor([&](int i) {
    converter.Convert(frames[static_cast<std::size_t>(i % kDistinctPictures)]);
  });
  Report("I420 -> BGRA 1920x1080", bgra);
  I420DrawText caption;
  const double overlay = CpuFor([&](int i) {
    caption.DrawYuvText(frames[static_cast<std::size_t>(i % kDistinctPictures)],
                        "Tavix board 2026-12-14 20:45:00", 0);
  });
  Report("caption 1920x1080", overlay);
  // Frees only what av_frame_alloc made; the pixel buffers stay owned by the vectors.
  for (AVFrame* frame : frames) av_frame_free(&frame);
  return 0;
}
