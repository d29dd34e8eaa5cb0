/*
 * Forwards every call to an AudioNoiseSuppressionImpl that this object owns from construction to
 * destruction.
 */
#include "mixta_audio_processing/AudioNoiseSuppression.h"

#include "ns/AudioNoiseSuppressionImpl.h"

AudioNoiseSuppression::AudioNoiseSuppression() : impl_(new AudioNoiseSuppressionImpl) {}

AudioNoiseSuppression::~AudioNoiseSuppression() { delete impl_; }

int AudioNoiseSuppression::Init(int channels, int sampleRate, int bitsPerSample, int policy) {
  return impl_->Init(channels, sampleRate, bitsPerSample, policy);
}

void AudioNoiseSuppression::PushData(const unsigned char* data, unsigned int bytes) {
  impl_->PushData(data, bytes);
}

// out points to the caller's buffer, and the cleaned frame is written into that buffer.
bool AudioNoiseSuppression::PopData(unsigned char** out, unsigned int bytes) {
  return impl_->PopData(out, bytes);
}
