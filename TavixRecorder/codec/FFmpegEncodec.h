// Software H.264 encoding with libx264 through FFmpeg's codec library.
#pragma once

#include <deque>

#include "codec/ArgbConverter.h"
#include "codec/SkipPictureWriter.h"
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
  // forceKeyFrame is not used: a key frame comes every 30 pictures. A
  // picture that repeats the previous one becomes a skip picture (unless
  // they are off, a key frame is due or the previous one was a skip picture
  // too) and costs the encoder nothing.
  int EncodeFrame(std::shared_ptr<ImageBuffer> frame, bool forceKeyFrame) override;
  int Flush() override;

  // On by default; takes effect at the next ReConfig.
  void SetSkipPictures(bool on) override { skipPicturesWanted_ = on; }

 private:
  // Sends frame (null drains) and delivers every packet the encoder gives back.
  int DoEncode(AVFrame* frame, bool* accepted = nullptr);
  void DeliverPacket(const AVPacket& packet);
  // Delivers the skip pictures that follow everything libx264 has given back.
  void DeliverSkipPictures();
  void FreeEncoder();

  ArgbConverter converter_;
  const AVCodec* codec_ = nullptr;  // found, not owned
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;

  bool skipPicturesWanted_ = true;
  bool skipPictures_ = false;
  SkipPictureWriter skipWriter_;
  // Pictures written since the recording began, skip pictures included.
  int64_t writtenPictures_ = 0;
  bool lastWasEncoded_ = false;
  // Pictures not yet delivered, in order: libx264 holds some back.
  struct Pending {
    bool skip;
    int64_t pts;
  };
  std::deque<Pending> pending_;
};
