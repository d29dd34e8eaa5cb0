/*
 * Forwards each call of the public gain-control wrapper to an AudioAutoGainControlImpl that the
 * constructor creates and the destructor deletes. PopData runs DoAutoGainControl, so each pop both
 * processes a frame and hands it out.
 */
#include "mixta_audio_processing/AudioAutoGainControl.h"

#include "agc/AudioAutoGainControlImpl.h"

AudioAutoGainControl::AudioAutoGainControl() : impl_(new AudioAutoGainControlImpl) {}

AudioAutoGainControl::~AudioAutoGainControl() { delete impl_; }

int AudioAutoGainControl::Init(int channels, int sampleRate, int bitsPerSample) {
  return impl_->Init(channels, sampleRate, bitsPerSample);
}

void AudioAutoGainControl::PushData(const unsigned char* data, unsigned int bytes) {
  impl_->PushData(data, bytes);
}

bool AudioAutoGainControl::PopData(unsigned char** out, unsigned int bytes) {
  return impl_->DoAutoGainControl(out, bytes);
}
