/*
 * Decodes H.264 packets with FFmpeg's send/receive API and returns at most one picture per call.
 * The decoder opens on the first Decode. Input is copied into padded packets and queued, and
 * SendQueued feeds the queue in order. Packets the decoder cannot take yet stay queued for later
 * calls. The returned frame is owned here and is replaced by the next Decode.
 */
#include "decode/X264DecodeImpl.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "common/VideoProcessingLog.h"

namespace {

constexpr const char* kFile = "src\\decode\\X264DecodeImpl";
constexpr const char* kOpen = "X264DecodeImpl::Open";
constexpr const char* kDecode = "X264DecodeImpl::Decode";

}  // namespace

X264DecodeImpl::~X264DecodeImpl() { Close(); }

// Frees the queued packets, the decoder and the frame. Clearing opened_ makes the next Decode open
// a fresh decoder.
void X264DecodeImpl::Close() {
  for (AVPacket* packet : queued_) av_packet_free(&packet);
  queued_.clear();
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  opened_ = false;
}

bool X264DecodeImpl::Open() {
  // FFmpeg's own H.264 decoder, by name, so that no other one registered for
  // the codec is picked.
  const AVCodec* codec = avcodec_find_decoder_by_name("h264");
  if (codec == nullptr) {
    VP_LOG(kFile, kOpen, 1) << "avcodec_find_decoder faild: h264";
    return false;
  }
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) {
    VP_LOG(kFile, kOpen, 1) << "avcodec_alloc_context3 faild";
    // Close releases whatever Open had already built.
    Close();
    return false;
  }
  const int result = avcodec_open2(context_, codec, nullptr);
  if (result < 0) {
    VP_LOG(kFile, kOpen, 1) << "avcodec_open2 faild:" << result;
    Close();
    return false;
  }
  frame_ = av_frame_alloc();
  if (frame_ == nullptr) {
    VP_LOG(kFile, kOpen, 1) << "av_frame_alloc faild";
    Close();
    return false;
  }
  opened_ = true;
  return true;
}

int X264DecodeImpl::SendQueued(bool* pictureTaken) {
  while (!queued_.empty()) {
    const int sent = avcodec_send_packet(context_, queued_.front());
    // Accepted packets leave the queue at once; the loop then tries the next packet.
    if (sent == 0) {
      av_packet_free(&queued_.front());
      queued_.pop_front();
      continue;
    }
    if (sent != AVERROR(EAGAIN)) {
      // A packet the decoder cannot take is dropped, so that the next ones
      // are not held up behind it.
      av_packet_free(&queued_.front());
      queued_.pop_front();
      return sent;
    }
    // Only one picture is returned per call, so remaining packets wait while the decoder is full.
    if (*pictureTaken) return 0;
    const int received = avcodec_receive_frame(context_, frame_);
    // The decoder is full but has no picture ready, so the refused packet is kept for the next
    // call.
    if (received == AVERROR(EAGAIN)) return 0;
    if (received < 0) return received;
    *pictureTaken = true;
  }
  return 0;
}

// Returns null when there is no picture yet, on empty input, or on error. The decoder stays open
// across calls.
AVFrame* X264DecodeImpl::Decode(const unsigned char* data, unsigned int len) {
  if (!opened_) {
    if (!Open()) return nullptr;
  } else {
    // Logged at level 0 on every call after the first.
    VP_LOG(kFile, kDecode, 0) << "x264 is already inited";
  }
  // Checked after opening, so even an empty call leaves the decoder ready.
  if (data == nullptr || len == 0) return nullptr;
  // Releases the previous picture, which makes any frame pointer returned earlier invalid.
  av_frame_unref(frame_);

  // The decoder reads past the end of what it is given, so it gets a copy
  // with FFmpeg's zeroed padding behind it.
  AVPacket* packet = av_packet_alloc();
  // av_new_packet allocates len bytes plus zeroed padding, which is why the copy below is needed.
  if (packet == nullptr || av_new_packet(packet, static_cast<int>(len)) < 0) {
    av_packet_free(&packet);
    VP_LOG(kFile, kDecode, 1) << "av_new_packet faild:" << len;
    return nullptr;
  }
  std::memcpy(packet->data, data, len);
  queued_.push_back(packet);

  bool pictureTaken = false;
  int result = SendQueued(&pictureTaken);
  // When every packet was sent without a picture, one receive is tried. EAGAIN or EOF there just
  // means no picture, not an error.
  if (result == 0 && !pictureTaken) {
    result = avcodec_receive_frame(context_, frame_);
    if (result == 0) pictureTaken = true;
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) result = 0;
  }
  if (result < 0) {
    VP_LOG(kFile, kDecode, 1) << "error, Error while decoding";
    av_frame_unref(frame_);
    return nullptr;
  }
  // Any other pictures stay inside the decoder and come out on later calls.
  return pictureTaken ? frame_ : nullptr;
}
