/*
 * Builds against the video-processing headers from outside their tree and scales a grey 16x16 I420
 * frame to 8x8, exiting 0 only when a picture came back.
 */
#include <vector>

#include "mixta_video_processing/I420DrawText.h"
#include "mixta_video_processing/I420Pack.h"
#include "mixta_video_processing/I420Scale.h"
#include "mixta_video_processing/I420ToBGRA.h"
#include "mixta_video_processing/MixtaVideoProcessingLog.h"
#include "mixta_video_processing/VideoDecoder.h"
#include "mixta_video_processing/VideoEncoder.h"
#include "log_line_counter.h"

int main() {
  SetMixtaVideoProcessingLogCallback(&CountLogLine);
  // The 16*16 luma plane plus two 8*8 chroma planes make 384 bytes, all mid-grey.
  std::vector<unsigned char> picture(16 * 16 * 3 / 2, 128);
  I420Scale scale;
  const bool scaled = scale.Convert(picture.data(), 16, 16, 8, 8) != nullptr;
  SetMixtaVideoProcessingLogCallback(nullptr);
  return scaled ? 0 : 1;
}
