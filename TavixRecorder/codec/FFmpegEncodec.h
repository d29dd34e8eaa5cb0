// Software H.264 encoding with libx264 through FFmpeg's codec library.
#pragma once

#include "codec/ArgbConverter.h"
#include "codec/VideoCodec.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FFmpegEncodec : public VideoCodec {
 public:
  FFmpegEncodec() = default;
  ~FFmpegEncodec() override;

  int ReConfig(int inWidth, int inHeight, int outWidth, int outHeight, int fps,
               int kbps) override;
  // Always 0.
  int Release() override;
  // forceKeyFrame is not used: libx264 places its own key frames every 30
  // pictures.
  int EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool forceKeyFrame) override;
  int Flush() override;

 private:
  // Sends frame (null drains) and delivers every packet the encoder gives back.
  int DoEncode(AVFrame* frame);
  void DeliverPacket(const AVPacket& packet);
  void FreeEncoder();

  ArgbConverter converter_;
  const AVCodec* codec_ = nullptr;  // found, not owned
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};
