/*
 * Forwards each call to an AudioResampleImpl owned from construction to destruction; DoResample's
 * out points into that object's buffer.
 */
#include "mixta_audio_processing/AudioResample.h"

#include "resample/AudioResampleImpl.h"

AudioResample::AudioResample() : impl_(new AudioResampleImpl) {}

AudioResample::~AudioResample() { delete impl_; }

bool AudioResample::OpenResample(const ResampleCfg& cfg) { return impl_->OpenResample(cfg); }

bool AudioResample::DoResample(const unsigned char* in, unsigned int inBytes, unsigned char*& out,
                               unsigned int& outBytes) {
  return impl_->DoResample(in, inBytes, out, outBytes);
}

void AudioResample::CloseResample() { impl_->CloseResample(); }
