/*
 * Forwards each call of the exported echo canceller to an implementation object, which it creates
 * in its constructor and deletes in its destructor. This keeps the implementation's type out of
 * the public header.
 */
#include "mixta_audio_processing/AudioAcousticEchoCanceller.h"

#include "aec/AudioAcousticEchoCancellerImpl.h"

AudioAcousticEchoCanceller::AudioAcousticEchoCanceller()
    : impl_(new AudioAcousticEchoCancellerImpl) {}

AudioAcousticEchoCanceller::~AudioAcousticEchoCanceller() { delete impl_; }

int AudioAcousticEchoCanceller::Init(int channels, int sampleRate, int bitsPerSample) {
  return impl_->Init(channels, sampleRate, bitsPerSample);
}

void AudioAcousticEchoCanceller::PushFarData(const unsigned char* data, unsigned int bytes) {
  impl_->PushFarData(data, bytes);
}

void AudioAcousticEchoCanceller::PushNearData(const unsigned char* data, unsigned int bytes) {
  impl_->PushNearData(data, bytes);
}

// A false result means that nothing was written to *out.
bool AudioAcousticEchoCanceller::PopData(unsigned int delayMs, unsigned char** out,
                                         unsigned int bytes) {
  return impl_->DoAcousticEchoCanceller(delayMs, out, bytes);
}
