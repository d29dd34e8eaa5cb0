/*
 * Builds made-up ADTS frames and H.264 samples for the muxer tests, feeds samples through a
 * TsMuxer and joins its outputs into one stream, and cuts such streams back apart: Annex B bytes
 * into access units, ADTS bytes into frames, and transport packets into their header fields. The
 * splitters read the same header fields the makers write, so a frame from MakeAdtsFrame comes back
 * whole from SplitAdtsFrames.
 */
#include "ts_samples.h"

namespace muxertest {

Bytes MakeAdtsFrame(size_t size, uint8_t fill) {
  Bytes frame(size, fill);
  // Below seven bytes there is no room for the header, so the frame is filler only.
  if (size < 7) return frame;
  frame[0] = 0xFF;
  frame[1] = 0xF1;                                                // MPEG-4, layer 0, no CRC
  frame[2] = 0x50;                                                // AAC-LC, 44.1 kHz
  // The 13-bit frame length is spread over three bytes. For size 100: byte 3 takes 100 >> 11 = 0,
  // byte 4 takes 100 >> 3 = 12, byte 5 takes (100 & 7) << 5 = 0x80 in its top bits.
  // SplitAdtsFrames reads 0 << 11 | 12 << 3 | 4 = 100 back.
  frame[3] = static_cast<uint8_t>(0x80 | ((size >> 11) & 0x03));  // two channels
  frame[4] = static_cast<uint8_t>((size >> 3) & 0xFF);
  frame[5] = static_cast<uint8_t>(((size & 0x07) << 5) | 0x1F);
  frame[6] = 0xFC;
  return frame;
}

Bytes MakeVideoSample(size_t size, uint8_t fill) {
  Bytes sample(size, fill);
  const uint8_t start[] = {0x00, 0x00, 0x00, 0x01, 0x65};
  // A size under five keeps only the first bytes of the start code. With the default fill 0xA5 the
  // byte after the header has its top bit set, so SplitAccessUnits takes each made-up sample as a
  // first slice.
  for (size_t i = 0; i < sizeof start && i < size; ++i) sample[i] = start[i];
  return sample;
}

std::string Mux(TsMuxer& muxer, const std::vector<Sample>& samples) {
  std::string stream;
  for (const Sample& sample : samples) {
    // The sample's flag picks WriteVideo or WriteAudio, and each output is appended at once in
    // sample order.
    const auto size = static_cast<uint32_t>(sample.bytes.size());
    const TsOutputBuffer& out = sample.video
                                    ? muxer.WriteVideo(sample.bytes.data(), size, sample.timeMs)
                                    : muxer.WriteAudio(sample.bytes.data(), size, sample.timeMs);
    stream.append(reinterpret_cast<const char*>(out.data), out.size);
  }
  return stream;
}

std::string Mux(const std::vector<Sample>& samples) {
  // Each call gets a newly constructed muxer.
  TsMuxer muxer;
  return Mux(muxer, samples);
}

namespace {

struct Nal {
  size_t start;   // first byte of its start code
  size_t header;  // its NAL header byte
};

std::vector<Nal> FindNals(const std::string& s) {
  std::vector<Nal> nals;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before the three-byte code widens it to four bytes. For 00 00 00 01 65 the match at
      // offset 1 gives start 0 and header 4.
      const size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      nals.push_back({start, i + 3});
      // Together with the loop's ++i this moves past the whole three-byte code.
      i += 2;
    }
  }
  return nals;
}

}  // namespace

std::vector<Bytes> SplitAccessUnits(const std::string& stream) {
  std::vector<Bytes> units;
  const std::vector<Nal> nals = FindNals(stream);
  size_t unitStart = 0;
  bool unitHasPicture = false;
  for (const Nal& nal : nals) {
    // A start code at the very end has no header byte to read.
    if (nal.header >= stream.size()) break;
    const int type = static_cast<uint8_t>(stream[nal.header]) & 0x1F;
    const bool picture = type == 1 || type == 5;
    // first_mb_in_slice 0 is the single bit '1' at the top of the next byte.
    const bool firstSlice = picture && nal.header + 1 < stream.size() &&
                            (static_cast<uint8_t>(stream[nal.header + 1]) & 0x80) != 0;
    const bool beginsUnit = (type == 6 || type == 7 || type == 8 || type == 9) || firstSlice;
    // A unit closes only once it holds a picture, so any SEI or parameter sets before the first
    // picture join that picture's unit. Bytes before the first start code also land in the first
    // unit.
    if (unitHasPicture && beginsUnit) {
      units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unitStart),
                         stream.begin() + static_cast<std::ptrdiff_t>(nal.start));
      unitStart = nal.start;
      unitHasPicture = false;
    }
    unitHasPicture = unitHasPicture || picture;
  }
  // NALs after the last picture that themselves begin a unit are dropped.
  if (unitHasPicture) {
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(unitStart), stream.end());
  }
  return units;
}

std::vector<Bytes> SplitAdtsFrames(const std::string& stream) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 7 <= stream.size()) {
    const auto* h = reinterpret_cast<const uint8_t*>(stream.data()) + at;
    // The first bytes must form the 0xFFF sync word. Otherwise, or on a length under seven or past
    // the end, the rest is left unsplit.
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
    const size_t length = (size_t{h[3] & 0x03u} << 11) | (size_t{h[4]} << 3) | (h[5] >> 5);
    if (length < 7 || at + length > stream.size()) break;
    frames.emplace_back(h, h + length);
    at += length;
  }
  return frames;
}

std::vector<PacketHeader> PacketHeaders(const std::string& stream) {
  std::vector<PacketHeader> headers;
  // Only whole packets are read; the sync byte is not checked.
  for (size_t at = 0; at + TsMuxer::kPacketSize <= stream.size(); at += TsMuxer::kPacketSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data()) + at;
    headers.push_back(
        {((p[1] & 0x1Fu) << 8) | p[2], (p[1] & 0x40) != 0, (p[3] >> 4) & 0x03, p[3] & 0x0F});
  }
  return headers;
}

}  // namespace muxertest
