#pragma once

#include <deque>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class X264DecodeImpl {
 public:
  X264DecodeImpl() = default;
  ~X264DecodeImpl();
  X264DecodeImpl(const X264DecodeImpl&) = delete;
  X264DecodeImpl& operator=(const X264DecodeImpl&) = delete;

  AVFrame* Decode(const unsigned char* data, unsigned int len);

 private:
  bool Open();
  void Close();
  // Sends the queued packets in order. When the decoder wants a picture taken
  // out first, that picture becomes this call's one; packets it still refuses
  // then wait for the next call. Returns the first error, else 0.
  int SendQueued(bool* pictureTaken);

  bool opened_ = false;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::deque<AVPacket*> queued_;
};
