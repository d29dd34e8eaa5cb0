/*
 * Encodes interleaved 16-bit PCM into ADTS-framed AAC-LC with FFmpeg's built-in encoder. Init
 * opens the codec and reports how many samples one Encode call takes and the largest output a call
 * can give. Encode spreads a block into the float frame, sends it and writes at most one packet,
 * with its ADTS header, to the caller's buffer. A call with zero samples starts draining; further
 * zero calls then return one held packet each until none remain, and only a new Init accepts input
 * again.
 */
#include "encode/AACEncoderImpl.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "common/ProcessingLog.h"
#include "common/SampleMath.h"
#include "encode/AdtsHeader.h"

namespace {

constexpr const char* kFile = "src\\encode\\AACEncoderImpl";
constexpr unsigned int kMaxChannels = 6;
// The encoder's bit reservoir holds at most 6144 bits per channel, so no raw
// frame is larger than this.
constexpr unsigned long kMaxRawBytesPerChannel = 768;
// The bit rate scales with the channel count, e.g. stereo gives 128000 bit/s.
constexpr long kBitRatePerChannel = 64000;

}  // namespace

AACEncoderImpl::~AACEncoderImpl() { Close(); }

void AACEncoderImpl::Close() {
  avcodec_free_context(&context_);
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  sampleRate_ = 0;
  channels_ = 0;
  nextPts_ = 0;
  drained_ = false;
}

// inputSamples counts the samples of one frame across all channels, e.g. a frame_size of 1024 in
// stereo gives 2048. maxOutputBytes is 768 per channel plus one ADTS header.
void AACEncoderImpl::ReportSizes(unsigned long* inputSamples, unsigned long* maxOutputBytes) const {
  if (inputSamples != nullptr) {
    *inputSamples = static_cast<unsigned long>(context_->frame_size) * channels_;
  }
  if (maxOutputBytes != nullptr) {
    *maxOutputBytes = kMaxRawBytesPerChannel * channels_ + mixta_ap::kAdtsHeaderBytes;
  }
}

bool AACEncoderImpl::Init(unsigned long sampleRate, unsigned int channels,
                          unsigned long* inputSamples, unsigned long* maxOutputBytes) {
  if (context_ != nullptr) {
    // A drained encoder takes no more input: it is opened afresh, so Init
    // always leaves one that encodes.
    if (sampleRate == sampleRate_ && channels == channels_ && !drained_) {
      AP_LOG(kFile, "AACEncoderImpl::Init", 0) << "aac is already inited";
      ReportSizes(inputSamples, maxOutputBytes);
      return true;
    }
    Close();
  }
  // Every packet gets a header that names the rate's ADTS index, so the rate must have one.
  // Capping at 96000 first means a huge value is never narrowed to int.
  const bool rateNamed =
      sampleRate <= 96000 && mixta_ap::AdtsSampleRateIndex(static_cast<int>(sampleRate)) >= 0;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!rateNamed || channels < 1 || channels > kMaxChannels || codec == nullptr) {
    AP_LOG(kFile, "AACEncoderImpl::Init", 1) << "faacEncOpen faild";
    return false;
  }

  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    AP_LOG(kFile, "AACEncoderImpl::Init", 1) << "faacEncOpen faild";
    Close();
    return false;
  }
  // The encoder takes planar float, and FillFrame converts to it.
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&context_->ch_layout, static_cast<int>(channels));
  context_->bit_rate = kBitRatePerChannel * static_cast<long>(channels);
  context_->profile = FF_PROFILE_AAC_LOW;
  // One tick per sample, so pts counts samples.
  context_->time_base = AVRational{1, static_cast<int>(sampleRate)};

  // Plain AAC-LC as every player decodes it: no temporal noise shaping, no
  // mid/side or intensity stereo, no perceptual noise substitution.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_tns", "0", 0);
  av_dict_set(&options, "aac_ms", "0", 0);
  av_dict_set(&options, "aac_is", "0", 0);
  av_dict_set(&options, "aac_pns", "0", 0);
  const int opened = avcodec_open2(context_, codec, &options);
  // avcodec_open2 leaves any option it did not use in the dictionary; a leftover means a setting
  // was not applied, and Init fails.
  const bool allOptionsTaken = av_dict_count(options) == 0;
  av_dict_free(&options);
  if (opened < 0 || !allOptionsTaken) {
    AP_LOG(kFile, "AACEncoderImpl::Init", 1) << "faacEncOpen faild";
    Close();
    return false;
  }

  frame_->format = AV_SAMPLE_FMT_FLTP;
  // The frame is sized to the encoder's fixed frame_size, and av_frame_get_buffer then gives one
  // float plane per channel.
  frame_->nb_samples = context_->frame_size;
  frame_->sample_rate = context_->sample_rate;
  if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_, 0) < 0) {
    AP_LOG(kFile, "AACEncoderImpl::Init", 1) << "faacEncOpen faild";
    Close();
    return false;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  ReportSizes(inputSamples, maxOutputBytes);
  AP_LOG(kFile, "AACEncoderImpl::Init", 1)
      << "aac encode init success sampleRate:" << sampleRate << " | numChannels:" << channels
      << " | inputSamples:" << static_cast<unsigned long>(context_->frame_size) * channels
      << " | maxOutputBytes:" << kMaxRawBytesPerChannel * channels + mixta_ap::kAdtsHeaderBytes;
  return true;
}

// Spreads interleaved 16-bit samples over the frame's float planes; a short
// block is padded with silence to a whole frame.
bool AACEncoderImpl::FillFrame(const unsigned char* pcm, unsigned int samples) {
  // The encoder may still reference the previous frame's buffers; make_writable gives new ones
  // when it does.
  if (av_frame_make_writable(frame_) < 0) return false;
  // Samples per channel, e.g. 1000 interleaved stereo samples give 500, and the rest of a
  // 1024-sample frame stays 0.
  const int perChannel = static_cast<int>(samples / channels_);
  for (unsigned int c = 0; c < channels_; ++c) {
    auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
    for (int i = 0; i < frame_->nb_samples; ++i) {
      float value = 0.0f;
      if (i < perChannel) {
        // Dividing by 32768 maps -32768..32767 into [-1, 1).
        value = static_cast<float>(mixta_ap::ReadSample(
                    pcm + (static_cast<std::size_t>(i) * channels_ + c) * 2)) /
                32768.0f;
      }
      plane[i] = value;
    }
  }
  frame_->pts = nextPts_;
  return true;
}

// Returns the bytes written, 0 when no packet is ready or the stream has ended, or -1 on an error
// or when packet plus header do not fit outSize. A received packet is unreferenced in every case.
int AACEncoderImpl::TakePacket(unsigned char* out, unsigned int outSize) {
  const int received = avcodec_receive_packet(context_, packet_);
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
  if (received < 0) {
    AP_LOG(kFile, "AACEncoderImpl::Encode", 1) << "avcodec_receive_packet faild:" << received;
    return -1;
  }
  const std::size_t payload = static_cast<std::size_t>(packet_->size);
  int written = -1;
  if (payload + mixta_ap::kAdtsHeaderBytes > outSize) {
    AP_LOG(kFile, "AACEncoderImpl::Encode", 1)
        << "output buffer too small, need:" << payload + mixta_ap::kAdtsHeaderBytes
        << " | outSize:" << outSize;
  } else if (mixta_ap::WriteAdtsHeader(out, static_cast<int>(sampleRate_),
                                       static_cast<int>(channels_), payload)) {
    std::memcpy(out + mixta_ap::kAdtsHeaderBytes, packet_->data, payload);
    written = static_cast<int>(payload + mixta_ap::kAdtsHeaderBytes);
  }
  av_packet_unref(packet_);
  return written;
}

// Returns the bytes written, 0 when nothing is ready or nothing is initialised, and -1 for bad
// input, a drained encoder or a failure.
int AACEncoderImpl::Encode(const unsigned char* pcm, unsigned int samples, unsigned char* out,
                           unsigned int outSize) {
  if (context_ == nullptr) {
    AP_LOG(kFile, "AACEncoderImpl::Encode", 1) << "_faac not inited";
    return 0;
  }
  if (out == nullptr) return -1;
  const unsigned long frameSamples = static_cast<unsigned long>(context_->frame_size) * channels_;
  // samples counts across all channels and may not exceed one frame; a shorter block is padded
  // with silence.
  if (samples > frameSamples || (samples != 0 && pcm == nullptr)) {
    AP_LOG(kFile, "AACEncoderImpl::Encode", 1)
        << "bad input, samples:" << samples << " | inputSamples:" << frameSamples;
    return -1;
  }
  if (samples == 0) {
    // End of input: let the encoder give back what it holds, one frame a call.
    if (!drained_) {
      avcodec_send_frame(context_, nullptr);
      drained_ = true;
    }
    return TakePacket(out, outSize);
  }
  // Once draining has begun, input is refused until Init reopens the encoder.
  if (drained_) return -1;

  if (!FillFrame(pcm, samples)) return -1;
  int sent = avcodec_send_frame(context_, frame_);
  int written = 0;
  if (sent == AVERROR(EAGAIN)) {
    // A packet is still waiting to be taken: give that one, queue this frame.
    written = TakePacket(out, outSize);
    if (written < 0) return written;
    sent = avcodec_send_frame(context_, frame_);
  }
  if (sent < 0) {
    AP_LOG(kFile, "AACEncoderImpl::Encode", 1) << "avcodec_send_frame faild:" << sent;
    return -1;
  }
  // Advanced only after the frame is accepted, so a refused frame does not move the timeline.
  nextPts_ += frame_->nb_samples;
  // When a waiting packet was already written, the new one stays queued for a later call, since
  // out holds only one packet.
  if (written > 0) return written;
  return TakePacket(out, outSize);
}
