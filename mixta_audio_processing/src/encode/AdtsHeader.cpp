/*
 * Builds the seven header bytes of an ADTS frame for AAC-LC. AdtsSampleRateIndex maps a rate to
 * its table position. WriteAdtsHeader checks rate, channel count and total frame length, then
 * packs the fixed fields bit by bit into out, which must have room for kAdtsHeaderBytes bytes.
 */
#include "encode/AdtsHeader.h"

namespace mixta_ap {

namespace {

constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};
// The frame-length field has 13 bits, so header plus payload may be at most 8191 bytes: a payload
// of 8184 bytes passes and 8185 fails.
constexpr std::size_t kMaxFrameBytes = (1u << 13) - 1;
constexpr int kProfileLowComplexity = 1;  // object type 2 minus one
constexpr unsigned kBufferFullnessVariable = 0x7FF;

}  // namespace

int AdtsSampleRateIndex(int sampleRate) {
  for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
    if (kRates[i] == sampleRate) return i;
  }
  return -1;
}

bool WriteAdtsHeader(unsigned char* out, int sampleRate, int channels, std::size_t payloadBytes) {
  const int rateIndex = AdtsSampleRateIndex(sampleRate);
  const std::size_t frameBytes = payloadBytes + kAdtsHeaderBytes;
  // Nothing is written when any check fails. Channel counts above 7 do not fit the 3-bit channel
  // configuration field.
  if (rateIndex < 0 || channels < 1 || channels > 7 || frameBytes > kMaxFrameBytes) return false;
  const unsigned length = static_cast<unsigned>(frameBytes);
  const unsigned channelConfig = static_cast<unsigned>(channels);

  out[0] = 0xFF;                   // sync word, high bits
  out[1] = 0xF1;                   // sync word low bits, MPEG-4, layer 0, no CRC
  // Example: 44100 Hz is index 4 and stereo is configuration 2, so this byte is (1 << 6) | (4 <<
  // 2) | 0 = 0x50. A 371-byte payload gives length 378, so bytes 3 to 6 are 0x80, 0x2F, 0x5F and
  // 0xFC.
  out[2] = static_cast<unsigned char>((kProfileLowComplexity << 6) | (rateIndex << 2) |
                                      ((channelConfig >> 2) & 0x1));
  out[3] = static_cast<unsigned char>(((channelConfig & 0x3) << 6) | ((length >> 11) & 0x3));
  out[4] = static_cast<unsigned char>((length >> 3) & 0xFF);
  out[5] = static_cast<unsigned char>(((length & 0x7) << 5) | ((kBufferFullnessVariable >> 6) & 0x1F));
  out[6] = static_cast<unsigned char>((kBufferFullnessVariable & 0x3F) << 2);  // one raw block
  return true;
}

}  // namespace mixta_ap
