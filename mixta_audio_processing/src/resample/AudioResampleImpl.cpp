/*
 * Wraps an FFmpeg SwrContext that converts interleaved signed 16-bit audio between sample rates
 * and channel counts. OpenResample builds the context for one configuration. DoResample converts a
 * block into a reused output buffer, sized from the input length and the samples still held inside
 * the context. CloseResample releases both, and the destructor calls it too. The output pointer
 * stays valid until the buffer is rebuilt or freed.
 */
#include "resample/AudioResampleImpl.h"

#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "common/ProcessingLog.h"

namespace {

constexpr const char* kFile = "src\\resample\\AudioResampleImpl";

bool SameConfig(const ResampleCfg& a, const ResampleCfg& b) {
  return a.inChannels == b.inChannels && a.inSampleRate == b.inSampleRate &&
         a.inBitsPerSample == b.inBitsPerSample && a.outChannels == b.outChannels &&
         a.outSampleRate == b.outSampleRate && a.outBitsPerSample == b.outBitsPerSample;
}

// Both sides are converted as 16-bit samples; any other width would be read
// as if it were 16-bit (and a width of 0 would divide by zero).
bool Convertible(const ResampleCfg& cfg) {
  return cfg.inChannels > 0 && cfg.outChannels > 0 && cfg.inSampleRate > 0 &&
         cfg.outSampleRate > 0 && cfg.inBitsPerSample == 16 && cfg.outBitsPerSample == 16;
}

}  // namespace

AudioResampleImpl::~AudioResampleImpl() { CloseResample(); }

bool AudioResampleImpl::OpenResample(const ResampleCfg& cfg) {
  // Reopening with the identical configuration keeps the context, including any samples it still
  // holds.
  if (context_ != nullptr && SameConfig(cfg, cfg_)) {
    AP_LOG(kFile, "AudioResampleImpl::OpenResample", 0) << "audio resamle is already opened";
    return true;
  }
  // Closing first means a failed open leaves nothing open, and DoResample then returns false.
  CloseResample();
  if (!Convertible(cfg)) return false;

  AVChannelLayout inLayout;
  AVChannelLayout outLayout;
  // Default layouts for the channel counts; for example, 2 gives stereo.
  av_channel_layout_default(&inLayout, cfg.inChannels);
  av_channel_layout_default(&outLayout, cfg.outChannels);
  SwrContext* context = nullptr;
  int result = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, cfg.outSampleRate,
                                   &inLayout, AV_SAMPLE_FMT_S16, cfg.inSampleRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (result < 0 || context == nullptr) {
    swr_free(&context);
    return false;
  }
  if (swr_init(context) < 0) {
    swr_free(&context);
    return false;
  }
  context_ = context;
  cfg_ = cfg;
  return true;
}

bool AudioResampleImpl::MakeBuffer(int capacitySamples) {
  FreeBuffer();
  // One interleaved plane with alignment 1, so the plane holds capacitySamples × outChannels × 2
  // bytes.
  if (av_samples_alloc_array_and_samples(&buffer_, &lineSize_, cfg_.outChannels, capacitySamples,
                                         AV_SAMPLE_FMT_S16, 1) < 0) {
    buffer_ = nullptr;
    return false;
  }
  capacitySamples_ = capacitySamples;
  bufferChannels_ = cfg_.outChannels;
  return true;
}

void AudioResampleImpl::FreeBuffer() {
  if (buffer_ != nullptr) {
    av_freep(&buffer_[0]);
    av_freep(&buffer_);
  }
  buffer_ = nullptr;
  lineSize_ = 0;
  capacitySamples_ = 0;
  bufferChannels_ = 0;
}

bool AudioResampleImpl::DoResample(const unsigned char* in, unsigned int inBytes,
                                   unsigned char*& out, unsigned int& outBytes) {
  if (context_ == nullptr) return false;
  if (in == nullptr && inBytes != 0) return false;
  // Bytes per input frame (4 for stereo 16-bit); an incomplete trailing frame is not converted.
  const unsigned int frameBytes =
      static_cast<unsigned int>(cfg_.inChannels) * static_cast<unsigned int>(cfg_.inBitsPerSample / 8);
  const unsigned int inSamples = inBytes / frameBytes;
  if (inSamples > static_cast<unsigned int>(INT_MAX)) return false;
  const int n = static_cast<int>(inSamples);

  // Example: 1024 input frames from 48000 Hz to 44100 Hz give plain = ceil(1024 × 44100 / 48000) =
  // 941; full also counts the samples delayed inside the context.
  const std::int64_t delay = swr_get_delay(context_, cfg_.inSampleRate);
  const std::int64_t full =
      av_rescale_rnd(delay + n, cfg_.outSampleRate, cfg_.inSampleRate, AV_ROUND_UP);
  const std::int64_t plain = av_rescale_rnd(n, cfg_.outSampleRate, cfg_.inSampleRate, AV_ROUND_UP);
  // Estimates above INT_MAX / 8 are refused before they become int sizes.
  if (full > INT_MAX / 8 || plain > INT_MAX / 8) return false;
  // Room for what the resampler still holds, so none of it is left behind.
  const int fullSamples = static_cast<int>(full);
  const int plainSamples = static_cast<int>(plain);
  // An existing buffer smaller than full is grown to full. Otherwise the buffer is rebuilt at
  // plain size (at least 1) whenever it is missing, has another size or has another channel count.
  if (buffer_ != nullptr && capacitySamples_ != 0 && capacitySamples_ < fullSamples) {
    if (!MakeBuffer(fullSamples)) return false;
  } else if (buffer_ == nullptr || capacitySamples_ != plainSamples ||
             bufferChannels_ != cfg_.outChannels) {
    if (!MakeBuffer(plainSamples > 0 ? plainSamples : 1)) return false;
  }

  const std::uint8_t* inPlanes[1] = {in};
  const int converted = swr_convert(context_, buffer_, capacitySamples_, inPlanes, n);
  if (converted < 0) return false;
  out = buffer_[0];
  // Example: 941 stereo frames are 941 × 2 × 2 = 3764 bytes.
  outBytes = static_cast<unsigned int>(converted) * static_cast<unsigned int>(cfg_.outChannels) * 2u;
  return true;
}

void AudioResampleImpl::CloseResample() {
  swr_free(&context_);
  context_ = nullptr;
  FreeBuffer();
  // Clearing the configuration means no later open can match the old one.
  cfg_ = ResampleCfg{};
}
