// AAC packets with ADTS headers to 16-bit interleaved PCM.
#pragma once

#include "mixta_audio_processing/mixta_audio_processing_export.h"

class AACDecoderImpl;

class MIXTA_AUDIO_PROCESSING_EXPORT AudioDecoder {
 public:
  AudioDecoder();
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // True when the packet gave a frame and it was converted.
  bool Decode(unsigned char* data, unsigned int len);

  // The last converted frame, owned by the decoder; valid until the next
  // Decode. Null and 0 before the first frame.
  unsigned char* GetData() const;
  int GetSize() const;
  int GetChannels() const;
  int GetSampleRate() const;
  int GetSamples() const;

 private:
  AACDecoderImpl* impl_;
};
