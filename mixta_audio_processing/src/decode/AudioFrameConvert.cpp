/*
 * Converts decoded frames of any sample format to interleaved signed 16-bit at the same rate. It
 * uses a resampler context that is kept while the channel count, format and rate stay the same.
 * Convert calls Rebuild when none of these is set or any one changes, then writes into a fixed
 * buffer that is allocated once and reused. size_ holds the bytes of the last conversion, or zero
 * after a failed one.
 */
#include "decode/AudioFrameConvert.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "common/ProcessingLog.h"

namespace {
constexpr const char* kFile = "src\\decode\\AudioFrameConvert";
}  // namespace

// Reset leaves the buffer in place for reuse, so it is freed only here.
AudioFrameConvert::~AudioFrameConvert() {
  Reset();
  av_freep(&buffer_);
}

void AudioFrameConvert::Reset() {
  swr_free(&context_);
  converted_ = false;
  channels_ = 0;
  inFormat_ = -1;
  sampleRate_ = 0;
}

bool AudioFrameConvert::Rebuild(const AVFrame* frame) {
  Reset();
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0) {
    AP_LOG(kFile, "AudioFrameConvert::Rebuild", 1) << "frame->channels is error:" << channels;
    return false;
  }
  // Converted with the default layout of the channel count, as the stream
  // gives it no other.
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  // Both sides share the layout and the rate, so only the sample format changes.
  const int result = swr_alloc_set_opts2(&context_, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                         &layout, static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  if (result < 0 || context_ == nullptr) {
    AP_LOG(kFile, "AudioFrameConvert::Rebuild", 1) << "swr_alloc_set_opts faild";
    Reset();
    return false;
  }
  if (swr_init(context_) < 0) {
    AP_LOG(kFile, "AudioFrameConvert::Rebuild", 1) << "swr_init failed";
    Reset();
    return false;
  }
  // The buffer has a fixed size, so it survives rebuilds and is allocated only once.
  if (buffer_ == nullptr) {
    buffer_ = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer_ == nullptr) {
      AP_LOG(kFile, "AudioFrameConvert::Rebuild", 1) << "av_malloc failed";
      Reset();
      return false;
    }
  }
  converted_ = true;
  channels_ = channels;
  inFormat_ = frame->format;
  sampleRate_ = frame->sample_rate;
  return true;
}

bool AudioFrameConvert::Convert(const AVFrame* frame) {
  const bool sameShape = converted_ && frame->ch_layout.nb_channels == channels_ &&
                         frame->format == inFormat_ && frame->sample_rate == sampleRate_;
  if (!sameShape && !Rebuild(frame)) return false;

  // The buffer bounds the conversion, whatever the channel count.
  const int capacity = static_cast<int>(kBufferBytes / (static_cast<std::size_t>(channels_) * 2));
  std::uint8_t* outPlanes[1] = {buffer_};
  const int converted = swr_convert(context_, outPlanes, capacity,
                                    const_cast<const std::uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
  // A conversion that gives zero samples counts as a failure as well, and data() then returns
  // null.
  if (converted <= 0) {
    AP_LOG(kFile, "AudioFrameConvert::ConvertData", 1) << "ConvertData to fmt 16 faild";
    size_ = 0;
    return false;
  }
  // Bytes are samples per channel times channels times 2, e.g. 1024 × 2 × 2 = 4096.
  size_ = converted * channels_ * 2;
  return true;
}
