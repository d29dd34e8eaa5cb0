/*
 * Forwards each call unchanged to an AACEncoderImpl that the constructor creates and the
 * destructor deletes.
 */
#include "mixta_audio_processing/AudioEncoder.h"

#include "encode/AACEncoderImpl.h"

AudioEncoder::AudioEncoder() : impl_(new AACEncoderImpl) {}

AudioEncoder::~AudioEncoder() { delete impl_; }

bool AudioEncoder::Init(unsigned long sampleRate, unsigned int channels,
                        unsigned long* inputSamples, unsigned long* maxOutputBytes) {
  return impl_->Init(sampleRate, channels, inputSamples, maxOutputBytes);
}

int AudioEncoder::Encode(int* pcm, unsigned int samples, unsigned char* out,
                         unsigned int outSize) {
  // The int buffer is handed on as raw bytes, and samples is passed through as given.
  return impl_->Encode(reinterpret_cast<const unsigned char*>(pcm), samples, out, outSize);
}
