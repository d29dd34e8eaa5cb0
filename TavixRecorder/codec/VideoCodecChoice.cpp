/*
 * Builds a recording's video encoder: QSVH264 when Quick Sync is available, FFmpegEncodec
 * otherwise.
 */
#include "codec/VideoCodecChoice.h"

#include "codec/FFmpegEncodec.h"
#include "codec/QsvEncodec.h"

std::shared_ptr<VideoCodec> MakePreferredVideoCodec(bool quickSyncAvailable) {
  if (quickSyncAvailable) return std::make_shared<QSVH264>();
  return std::make_shared<FFmpegEncodec>();
}

// Leaves the choice to QSVH264::IsAvailable.
std::shared_ptr<VideoCodec> MakePreferredVideoCodec() {
  return MakePreferredVideoCodec(QSVH264::IsAvailable());
}
