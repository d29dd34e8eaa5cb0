/*
 * Converts each input to the output format (44.1 kHz, stereo, 16-bit), scales it by its gain and
 * queues it. DoFilter is the producer for each input and GetMixData the single consumer; they
 * share each Input's queue, resampler and activity tick. GetMixData averages both queues sample by
 * sample, or passes one input alone while the other's queue is empty. ConfigureInput and
 * SetAccepting decide whether a push is converted, passed through or dropped. Buffers returned by
 * GetMixData are reused by later calls.
 */
#include "mix/MixerImpl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/ProcessingLog.h"
#include "common/SampleMath.h"
#include "mixta_audio_processing/AudioResample.h"

namespace audiomixer {

namespace {

constexpr const char* kFile = "src\\mix\\MixerImpl";

// When each direction last passed one input alone; only throttles its log
// line, and is shared by all mixers of the process.
std::atomic<std::uint64_t> g_lastAlone1{0};
std::atomic<std::uint64_t> g_lastAlone2{0};
constexpr std::uint64_t kAloneLogPeriodMs = 3000;

std::uint64_t SteadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Turns decibels into an amplitude factor, 10^(db/20): 0 dB gives 1, -6 dB gives about 0.5 and +20
// dB gives 10.
float GainFactor(float db) {
  const float exponent = db / 20.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

}  // namespace

PCMMixerImpl::PCMMixerImpl(TickSource tick) : tick_(std::move(tick)) {}

// Either allocation can fail, and either failure yields null rather than a half-built mixer.
std::unique_ptr<PCMMixerImpl> PCMMixerImpl::Create(TickSource tick) {
  std::unique_ptr<PCMMixerImpl> impl(new (std::nothrow) PCMMixerImpl(std::move(tick)));
  if (!impl || !impl->Allocate()) return nullptr;
  return impl;
}

bool PCMMixerImpl::Allocate() {
  input1_.queue = std::make_unique<mixta_ap::ByteFifo>(kBufferBytes);
  input2_.queue = std::make_unique<mixta_ap::ByteFifo>(kBufferBytes);
  input1_.take = static_cast<unsigned char*>(std::malloc(kBufferBytes));
  input2_.take = static_cast<unsigned char*>(std::malloc(kBufferBytes));
  mix_ = static_cast<unsigned char*>(std::malloc(kBufferBytes));
  // A queue reporting zero capacity counts as a failed allocation.
  return input1_.queue->capacity() != 0 && input2_.queue->capacity() != 0 &&
         input1_.take != nullptr && input2_.take != nullptr && mix_ != nullptr;
}

PCMMixerImpl::~PCMMixerImpl() {
  std::free(input1_.take);
  std::free(input2_.take);
  std::free(mix_);
}

std::uint64_t PCMMixerImpl::Now() const { return tick_ ? tick_() : SteadyMilliseconds(); }

bool PCMMixerImpl::ConfigureInput(int index, const InputFormat& format) {
  Input& input = InputAt(index);
  // A format that already matches the output needs no conversion: with no resampler, DoFilter
  // queues the bytes as they come.
  if (format.sampleRate == kOutputRate && format.channels == kOutputChannels &&
      format.bitsPerSample == kOutputBits) {
    input.resampler.reset();
    return true;
  }
  // The deleter closes the resampler before deleting it, whichever holder releases it last, so a
  // DoFilter still holding a copy keeps it open.
  std::shared_ptr<AudioResample> resampler(new (std::nothrow) AudioResample,
                                           [](AudioResample* r) {
                                             if (r == nullptr) return;
                                             r->CloseResample();
                                             delete r;
                                           });
  if (!resampler) return false;
  ResampleCfg cfg;
  cfg.inChannels = format.channels;
  cfg.inSampleRate = format.sampleRate;
  cfg.inBitsPerSample = format.bitsPerSample;
  cfg.outChannels = kOutputChannels;
  cfg.outSampleRate = kOutputRate;
  cfg.outBitsPerSample = kOutputBits;
  if (!resampler->OpenResample(cfg)) return false;
  input.resampler = std::move(resampler);
  return true;
}

void PCMMixerImpl::SetGains(float input1Db, float input2Db) {
  input1_.gainDb = input1Db;
  input2_.gainDb = input2Db;
}

void PCMMixerImpl::SetAccepting(int index, bool accepting) {
  Input& input = InputAt(index);
  // The log flag is cleared only on a real change, so each refusal period logs one line.
  if (input.accepting == accepting) return;
  input.accepting = accepting;
  input.refusalLogged = false;
}

std::size_t PCMMixerImpl::QueuedBytes(int index) const {
  return index == 1 ? input1_.queue->size() : input2_.queue->size();
}

void PCMMixerImpl::DoFilter(int index, const unsigned char* data, unsigned int bytes) {
  Input& input = InputAt(index);
  // Activity counts even for a block that is dropped below.
  input.tick = Now();
  if (data == nullptr || bytes == 0) return;
  if (!input.accepting) {
    if (!input.refusalLogged) {
      AP_LOG(kFile, "PCMMixerImpl::DoFilter", 1)
          << "input" << index << " format is not set up, data dropped";
      input.refusalLogged = true;
    }
    return;
  }

  // Held for the whole push: a TryInit that replaces it cannot free it here.
  const std::shared_ptr<AudioResample> resampler = input.resampler;
  const unsigned char* block = data;
  unsigned int blockBytes = bytes;
  if (resampler) {
    unsigned char* converted = nullptr;
    unsigned int convertedBytes = 0;
    if (!resampler->DoResample(data, bytes, converted, convertedBytes)) {
      AP_LOG(kFile, "PCMMixerImpl::DoFilter", 1) << "DoResample failed";
      return;
    }
    block = converted;
    blockBytes = convertedBytes;
  }
  if (blockBytes == 0) return;

  // The scaling is done in a copy, because the caller's data is const and a converted block lives
  // in the resampler's buffer. Example: 4410 bytes are 2205 samples, and an odd trailing byte is
  // queued unscaled.
  std::vector<unsigned char> scaled(block, block + blockBytes);
  const float factor = GainFactor(input.gainDb);
  const std::size_t samples = blockBytes / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    unsigned char* at = scaled.data() + i * 2;
    const float value = static_cast<float>(mixta_ap::ReadSample(at)) * factor;
    mixta_ap::WriteSample(at, mixta_ap::FloatToSample(value));
  }
  if (!input.queue->Append(scaled.data(), scaled.size())) {
    AP_LOG(kFile, "PCMMixerImpl::DoFilter", 1) << "queue append failed, bytes:" << blockBytes;
  }
}

bool PCMMixerImpl::PassAlone(Input& silent, Input& talking, int talkingIndex,
                             unsigned char*& data, unsigned int& bytes) {
  const std::uint64_t now = Now();
  // An unset tick, or one ahead of now, is set to now, so the silence timer starts from this call.
  if (silent.tick == 0 || silent.tick > now) silent.tick = now;
  const std::size_t queued = talking.queue->size();
  // The talking input waits for its partner unless the partner has been silent for more than 1000
  // ms or the talking queue holds at least 163840 bytes. That is about 0.93 s at 176400 bytes per
  // second (44100 Hz, stereo, 16-bit).
  if (now - silent.tick <= kSilenceMs && queued < kAloneQueueBytes) return false;

  // Drains the queue, up to one buffer of 1048576 bytes, into this input's own take buffer, which
  // data then points to.
  const std::size_t len = std::min<std::size_t>(queued, kBufferBytes);
  if (!talking.queue->Take(talking.take, len)) {
    AP_LOG(kFile, "PCMMixerImpl::GetMixData", 1)
        << "Pop Mix input" << talkingIndex << " Data faild:" << len;
    return false;
  }
  std::atomic<std::uint64_t>& lastAlone = talkingIndex == 2 ? g_lastAlone2 : g_lastAlone1;
  // exchange records this pass even when no line is written. The timestamps are process-wide, so
  // all mixers share one throttle per direction.
  const std::uint64_t previous = lastAlone.exchange(now);
  if (previous == 0 || now - previous > kAloneLogPeriodMs) {
    if (talkingIndex == 2) {
      AP_LOG(kFile, "PCMMixerImpl::GetMixData", 1) << "pcmInput1Tick timeout, using pcm2 data";
    } else {
      AP_LOG(kFile, "PCMMixerImpl::GetMixData", 1) << "pcmInput2Tick timeout, using pcm1 data";
    }
  }
  data = talking.take;
  bytes = static_cast<unsigned int>(len);
  return true;
}

bool PCMMixerImpl::GetMixData(unsigned char*& data, unsigned int& bytes) {
  const std::size_t queued1 = input1_.queue->size();
  const std::size_t queued2 = input2_.queue->size();
  // An empty queue makes its input the silent side in PassAlone.
  if (queued1 == 0 && queued2 == 0) return false;
  if (queued1 == 0) return PassAlone(input1_, input2_, 2, data, bytes);
  if (queued2 == 0) return PassAlone(input2_, input1_, 1, data, bytes);

  // Both queues give the same length, and the longer queue keeps its surplus for the next call.
  const std::size_t len = std::min<std::size_t>({queued1, queued2, kBufferBytes});
  if (!input1_.queue->Take(input1_.take, len) || !input2_.queue->Take(input2_.take, len)) {
    AP_LOG(kFile, "PCMMixerImpl::GetMixData", 1) << "Pop Mix input Data faild:" << len;
    return false;
  }
  const std::size_t samples = len / 2;
  for (std::size_t i = 0; i < samples; ++i) {
    // The sum is taken in 32 bits so two loud samples cannot wrap: 30000 + 30000 = 60000, halved
    // to 30000. The division truncates toward zero, so a sum of -3 gives -1.
    const std::int32_t sum = static_cast<std::int32_t>(mixta_ap::ReadSample(input1_.take + i * 2)) +
                             static_cast<std::int32_t>(mixta_ap::ReadSample(input2_.take + i * 2));
    mixta_ap::WriteSample(mix_ + i * 2, static_cast<std::int16_t>(sum / 2));
  }
  // An odd final byte is not a whole sample, so it is copied from input 1.
  if (len % 2 != 0) mix_[len - 1] = input1_.take[len - 1];
  data = mix_;
  bytes = static_cast<unsigned int>(len);
  return true;
}

}  // namespace audiomixer
