/*
 * Decodes ADTS AAC packets one at a time with FFmpeg and turns each result into 16-bit interleaved
 * samples. The decoder opens lazily on the first Decode. Each call sends one packet, receives at
 * most one frame and passes it to AudioFrameConvert, whose buffer GetData exposes. Channels, rate
 * and sample count are updated only when a frame converts.
 */
#include "decode/AACDecoderImpl.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "common/ProcessingLog.h"

namespace {
constexpr const char* kFile = "src\\decode\\AACDecoderImpl";
}  // namespace

AACDecoderImpl::~AACDecoderImpl() { Free(); }

// Each FFmpeg free call accepts null and nulls its pointer, so Free works after a setup that
// stopped halfway. Clearing opened_ makes the next Decode try InitDecode again.
void AACDecoderImpl::Free() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  opened_ = false;
}

bool AACDecoderImpl::InitDecode() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec != nullptr) context_ = avcodec_alloc_context3(codec);
  if (codec == nullptr || context_ == nullptr) {
    AP_LOG(kFile, "AACDecoderImpl::InitDecode", 1) << "avcodec_find_decoder faild";
    Free();
    return false;
  }
  // No codec configuration: each packet brings its own ADTS header.
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    AP_LOG(kFile, "AACDecoderImpl::InitDecode", 1) << "avcodec_open2 faild";
    Free();
    return false;
  }
  packet_ = av_packet_alloc();
  if (packet_ == nullptr) {
    AP_LOG(kFile, "AACDecoderImpl::InitDecode", 1) << "av_packet_alloc faild";
    Free();
    return false;
  }
  frame_ = av_frame_alloc();
  if (frame_ == nullptr) {
    AP_LOG(kFile, "AACDecoderImpl::InitDecode", 1) << "av_frame_alloc faild";
    Free();
    return false;
  }
  opened_ = true;
  AP_LOG(kFile, "AACDecoderImpl::InitDecode", 1) << "InitDecode success";
  return true;
}

bool AACDecoderImpl::Decode(const unsigned char* data, unsigned int len) {
  // len is capped at INT_MAX because AVPacket::size is an int.
  if (data == nullptr || len == 0 || len > static_cast<unsigned int>(INT_MAX)) return false;
  if (!opened_ && !InitDecode()) return false;

  // The packet only borrows the caller's bytes for this call.
  av_packet_unref(packet_);
  packet_->data = const_cast<unsigned char*>(data);
  packet_->size = static_cast<int>(len);
  int sent = avcodec_send_packet(context_, packet_);
  if (sent == AVERROR(EAGAIN)) {
    // A frame of an earlier packet is still held: it is dropped so that one
    // packet gives at most one frame, as callers expect.
    avcodec_receive_frame(context_, frame_);
    av_frame_unref(frame_);
    sent = avcodec_send_packet(context_, packet_);
  }
  // Cleared so that packet_ does not keep pointing at the caller's memory after this call.
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) {
    AP_LOG(kFile, "AACDecoderImpl::Decode", 1) << "avcodec_decode_audio4 faild";
    return false;
  }
  // Unreferenced first so that receive_frame fills a clean frame.
  av_frame_unref(frame_);
  const int received = avcodec_receive_frame(context_, frame_);
  // EAGAIN means the decoder needs more input before it gives a frame; the call returns false
  // without logging, and the stream facts from the previous frame stay.
  if (received == AVERROR(EAGAIN)) return false;
  if (received < 0) {
    AP_LOG(kFile, "AACDecoderImpl::Decode", 1) << "avcodec_decode_audio4 faild";
    return false;
  }
  // The converter is created on first use and then kept, along with its buffer.
  if (!convert_) convert_ = std::make_unique<AudioFrameConvert>();
  if (!convert_->Convert(frame_)) return false;
  channels_ = frame_->ch_layout.nb_channels;
  sampleRate_ = frame_->sample_rate;
  samples_ = frame_->nb_samples;
  return true;
}
