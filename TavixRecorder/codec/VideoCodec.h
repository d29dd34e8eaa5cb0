// The recorder's video encoders: ARGB screen pictures in, H.264 access units
// out through the output callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "codec/ImageBuffer.h"
#include "codec/MemH264Sample.h"

class VideoCodec {
 public:
  using OutputCallback = std::function<void(std::shared_ptr<MemH264Sample>)>;

  VideoCodec() = default;
  virtual ~VideoCodec() = default;
  VideoCodec(const VideoCodec&) = delete;
  VideoCodec& operator=(const VideoCodec&) = delete;

  // Releases, then sets the encoder up for outWidth x outHeight. 0 on success.
  // The input size is not used: every picture carries its own.
  virtual int ReConfig(int inWidth, int inHeight, int outWidth, int outHeight, int fps,
                       int kbps) = 0;
  virtual int Release() = 0;
  // Converts and encodes one picture; the samples it completes reach the
  // output callback before it returns. 0 on success.
  virtual int EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool forceKeyFrame) = 0;
  // Drains the encoder at the end of a recording.
  virtual int Flush() = 0;

  // Encoders that can write a repeated picture as a skip picture do so
  // unless switched off; the others encode it like any other.
  virtual void SetSkipPictures(bool /*on*/) {}

  void SetOutputCallback(OutputCallback callback) { outputCallback_ = std::move(callback); }
  bool IsReady() const { return ready_; }

 protected:
  void Deliver(std::shared_ptr<MemH264Sample> sample) {
    if (outputCallback_) outputCallback_(std::move(sample));
  }

  OutputCallback outputCallback_;
  int32_t outputWidth_ = 0;
  int32_t outputHeight_ = 0;
  bool ready_ = false;
};
