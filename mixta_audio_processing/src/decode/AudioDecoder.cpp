/*
 * Forwards the public decoder interface to an AACDecoderImpl created in the constructor and
 * deleted in the destructor. Decode hands the caller's non-const buffer to an implementation that
 * takes it as const.
 */
#include "mixta_audio_processing/AudioDecoder.h"

#include "decode/AACDecoderImpl.h"

// FFmpeg finds its codecs without registration since release 4.
AudioDecoder::AudioDecoder() : impl_(new AACDecoderImpl) {}

AudioDecoder::~AudioDecoder() { delete impl_; }

bool AudioDecoder::Decode(unsigned char* data, unsigned int len) { return impl_->Decode(data, len); }

unsigned char* AudioDecoder::GetData() const { return impl_->GetData(); }
int AudioDecoder::GetSize() const { return impl_->GetSize(); }
int AudioDecoder::GetChannels() const { return impl_->GetChannels(); }
int AudioDecoder::GetSampleRate() const { return impl_->GetSampleRate(); }
int AudioDecoder::GetSamples() const { return impl_->GetSamples(); }
