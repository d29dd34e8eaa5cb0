/*
 * Packs timed video and audio samples into 188-byte transport stream packets, one call per sample.
 * Write works out the sample's time stamp, whether the PAT and PMT are due and how many packets
 * the sample needs. It reserves all the output room first, then builds each packet in packet_ and
 * appends it to output_. The first sample time, the last table time, the header buffers and the
 * continuity counters persist across calls, so both streams share one time line. The returned
 * buffer is emptied at the start of every call and holds only that call's packets.
 */
#include "muxer/TsMuxer.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/log/logging.h"

namespace {

constexpr uint32_t kPatPid = 0x0000;
constexpr uint64_t kTicksPerMs = 90;
// The first sample of a file is stamped one second into the time line, which
// leaves room for a sample of the other stream that comes later with an
// earlier time.
constexpr uint64_t kStartTicks = 90000;
// Must equal kStartTicks in milliseconds (1000 * 90 = 90000), so that later samples line up with
// the first one.
constexpr int64_t kStartOffsetMs = 1000;
// The PCR is written this many ticks (about 26.7 ms) behind the sample's time stamp.
constexpr uint64_t kPcrLead = 2400;
// Nothing is stamped before the PCR could start at zero.
constexpr int64_t kEarliestTicks = static_cast<int64_t>(kPcrLead);
// Ticks between table repeats, a little over 400 ms at 90 ticks per ms.
constexpr uint64_t kTableInterval = 36001;
constexpr uint64_t kTimestampMask = (uint64_t{1} << 33) - 1;

// The 8 are the adaptation length byte, the flags byte and the 6 PCR bytes; the 19 are the video
// PES header (9 bytes plus PTS and DTS of 5 each).
constexpr uint32_t kVideoFirstPayload = 157;  // 188 - 4 - 8 (adaptation field) - 19
// The 14 are the audio PES header: 9 bytes plus a 5-byte PTS.
constexpr uint32_t kAudioFirstPayload = 170;  // 188 - 4 - 14
constexpr uint32_t kPayloadPerPacket = 184;

// Builds the MSB-first CRC table at compile time: entry i is i shifted into the top byte and run
// through eight polynomial steps.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// A PTS or DTS field: prefix, then the 33 bits with their marker bits.
void PutTimestamp(uint8_t* out, uint8_t prefix, uint64_t value) {
  // The 33 bits go out as 3, 15 and 15 bits, each group followed by a marker bit set to 1.
  const uint64_t t = value & kTimestampMask;
  out[0] = static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 0x07) << 1) | 0x01);
  out[1] = static_cast<uint8_t>(t >> 22);
  out[2] = static_cast<uint8_t>((((t >> 15) & 0x7F) << 1) | 0x01);
  out[3] = static_cast<uint8_t>(t >> 7);
  out[4] = static_cast<uint8_t>(((t & 0x7F) << 1) | 0x01);
}

// program_clock_reference_base, six reserved bits and a zero extension.
void PutPcr(uint8_t* out, uint64_t base) {
  // The 33-bit base fills the first four bytes and the top bit of the fifth; 0x7E sets the six
  // reserved bits, and the 9-bit extension stays zero.
  const uint64_t b = base & kTimestampMask;
  out[0] = static_cast<uint8_t>(b >> 25);
  out[1] = static_cast<uint8_t>(b >> 17);
  out[2] = static_cast<uint8_t>(b >> 9);
  out[3] = static_cast<uint8_t>(b >> 1);
  out[4] = static_cast<uint8_t>(((b & 0x01) << 7) | 0x7E);
  out[5] = 0x00;
}

// Example: a 400-byte video sample takes 157 bytes in the first packet and 243 in later ones; 1 +
// (243 + 183) / 184 gives 3 packets.
uint64_t PesPacketCount(uint32_t size, uint32_t firstPayload) {
  if (size == 0) return 0;
  if (size <= firstPayload) return 1;
  return 1 + (uint64_t{size} - firstPayload + kPayloadPerPacket - 1) / kPayloadPerPacket;
}

}  // namespace

uint32_t TsCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    // Starts from all ones and takes no final inversion; the PAT and PMT store the result as it
    // is.
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
  }
  return crc;
}

TsMuxer::TsMuxer() : TsMuxer(&std::realloc) {}

// A null reallocator falls back to std::realloc, so reallocate_ is never null.
TsMuxer::TsMuxer(Reallocator reallocate) : reallocate_(reallocate ? reallocate : &std::realloc) {
  std::memset(videoPesHeader_, 0, sizeof videoPesHeader_);
  std::memset(audioPesHeader_, 0, sizeof audioPesHeader_);
  std::memset(packet_, 0xFF, sizeof packet_);
  output_.data = static_cast<uint8_t*>(reallocate_(nullptr, kInitialCapacity));
  // Without the first storage the first write tries again.
  output_.capacity = output_.data ? kInitialCapacity : 0;
}

TsMuxer::~TsMuxer() { std::free(output_.data); }

const TsOutputBuffer& TsMuxer::WriteVideo(const uint8_t* data, uint32_t size, uint32_t timeMs) {
  return Write(StreamKind::kVideo, data, size, timeMs);
}

const TsOutputBuffer& TsMuxer::WriteAudio(const uint8_t* data, uint32_t size, uint32_t timeMs) {
  return Write(StreamKind::kAudio, data, size, timeMs);
}

const TsOutputBuffer& TsMuxer::Write(StreamKind kind, const uint8_t* data, uint32_t size,
                                     uint32_t timeMs) {
  // The buffer is reused, so the previous call's packets are gone from here on, even when this
  // call fails.
  output_.size = 0;
  lastWriteFailed_ = false;
  if (size > 0 && data == nullptr) {
    Fail("ts muxer: sample without data, size ", size);
    return output_;
  }

  // Everything this call will write is known before anything is built, so a
  // sample that cannot be taken leaves the stream's state untouched.
  const uint64_t ticks = TicksFor(timeMs);
  const bool tables = TablesDue(ticks);
  const uint64_t packets =
      (tables ? 2 : 0) +
      PesPacketCount(size, kind == StreamKind::kVideo ? kVideoFirstPayload : kAudioFirstPayload);
  if (!ReserveOutput(packets)) {
    Fail("ts muxer: no room for a sample of ", size);
    return output_;
  }

  // A reservation succeeded, so the next failure starts a new run and is logged again.
  failureReported_ = false;
  if (!started_) {
    started_ = true;
    firstTimeMs_ = timeMs;
  }
  // The first call always writes tables because lastTableTicks_ is still 0; afterwards it holds at
  // least kEarliestTicks and cannot be 0 again.
  if (tables) {
    WritePat();
    WritePmt();
    lastTableTicks_ = ticks;
  }
  // An empty sample still starts the time line and can bring tables, but it writes no PES.
  if (size == 0) return output_;

  if (kind == StreamKind::kVideo) {
    video_.elementaryPid = static_cast<uint16_t>(videoPid_);
    video_.streamType = 0x1B;
    WriteVideoPes(data, size, ticks);
  } else {
    audio_.elementaryPid = static_cast<uint16_t>(audioPid_);
    audio_.streamType = 0x0F;
    WriteAudioPes(data, size, ticks);
  }
  return output_;
}

uint64_t TsMuxer::TicksFor(uint32_t timeMs) const {
  if (!started_) return kStartTicks;
  // Audio and video share this one time line: a sample earlier than the
  // first one is placed before it rather than restarting the line, which
  // would shift everything already written.
  const auto sinceFirst = static_cast<int32_t>(timeMs - firstTimeMs_);
  const int64_t ticks = (int64_t{sinceFirst} + kStartOffsetMs) * static_cast<int64_t>(kTicksPerMs);
  return static_cast<uint64_t>(ticks < kEarliestTicks ? kEarliestTicks : ticks);
}

bool TsMuxer::TablesDue(uint64_t ticks) const {
  return lastTableTicks_ == 0 || ticks - lastTableTicks_ >= kTableInterval;
}

bool TsMuxer::ReserveOutput(uint64_t packets) {
  const uint64_t total = packets * kPacketSize;
  // Keeps total plus one growth step within uint32_t, so the capacity computed below fits
  // output_.capacity.
  if (total > std::numeric_limits<uint32_t>::max() - uint64_t{kGrowthStep}) return false;
  if (total <= output_.capacity) return true;
  // The capacity the packet-by-packet growth would reach, reached in one step.
  uint64_t capacity = output_.capacity;
  // Each packet that does not fit moves capacity to that packet's start plus kGrowthStep.
  for (uint64_t size = 0; size < total; size += kPacketSize) {
    if (capacity < size + kPacketSize) capacity = size + kGrowthStep;
  }
  void* grown = reallocate_(output_.data, static_cast<size_t>(capacity));
  if (grown == nullptr) return false;  // the old storage stays valid
  output_.data = static_cast<uint8_t*>(grown);
  output_.capacity = static_cast<uint32_t>(capacity);
  return true;
}

void TsMuxer::Fail(const char* what, uint32_t size) {
  output_.size = 0;
  lastWriteFailed_ = true;
  // One line per run of failures: the writer calls again for every sample.
  if (!failureReported_) {
    failureReported_ = true;
    TLOG(3) << what << size << " bytes; sample dropped.";
  }
}

void TsMuxer::StartPacket(uint32_t pid, bool unitStart, bool withAdaptationField,
                          CounterIndex counter) {
  // Filling with 0xFF first makes every byte not written later count as stuffing.
  std::memset(packet_, 0xFF, sizeof packet_);
  packet_[0] = 0x47;
  packet_[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  packet_[2] = static_cast<uint8_t>(pid & 0xFF);
  packet_[3] =
      static_cast<uint8_t>((withAdaptationField ? 0x30 : 0x10) | (counters_[counter] & 0x0F));
  // Each counter index has its own 4-bit counter that wraps after 15.
  counters_[counter] = (counters_[counter] + 1) % 16;
}

void TsMuxer::AppendPacket() {
  std::memcpy(output_.data + output_.size, packet_, kPacketSize);
  output_.size += kPacketSize;
}

void TsMuxer::WritePat() {
  StartPacket(kPatPid, true, false, kPatCounter);
  uint8_t* p = packet_;
  p[4] = 0x00;  // pointer_field
  p[5] = 0x00;  // table_id
  p[6] = 0xB0;
  // 13 bytes: the 5 header bytes after the length, one 4-byte program entry and the 4-byte CRC.
  p[7] = 4 * 1 + 9;  // section_length for one program
  p[8] = 0x00;       // transport_stream_id
  p[9] = 0x01;
  p[10] = 0xC1;
  p[11] = 0x00;
  p[12] = 0x00;
  p[13] = static_cast<uint8_t>(program_.programNumber >> 8);
  p[14] = static_cast<uint8_t>(program_.programNumber & 0xFF);
  p[15] = static_cast<uint8_t>((program_.reserved << 5) | ((program_.pmtPid >> 8) & 0x1F));
  p[16] = static_cast<uint8_t>(program_.pmtPid & 0xFF);
  // The CRC covers the section from table_id, bytes 5 to 16.
  const uint32_t crc = TsCrc32(p + 5, 12);
  p[17] = static_cast<uint8_t>(crc >> 24);
  p[18] = static_cast<uint8_t>(crc >> 16);
  p[19] = static_cast<uint8_t>(crc >> 8);
  p[20] = static_cast<uint8_t>(crc);
  AppendPacket();
}

void TsMuxer::WritePmt() {
  StartPacket(pmtPid_, true, false, kPmtCounter);
  uint8_t* p = packet_;
  p[4] = 0x00;  // pointer_field
  p[5] = 0x02;  // table_id
  p[6] = 0xB0;
  p[7] = 0x17;  // section_length: 9 + two stream entries of 5 + CRC 4
  p[8] = static_cast<uint8_t>(program_.programNumber >> 8);
  p[9] = static_cast<uint8_t>(program_.programNumber & 0xFF);
  p[10] = 0xC1;
  p[11] = 0x00;
  p[12] = 0x00;
  // The video PID also carries the PCR, which WriteVideoPes puts in every first video packet.
  p[13] = static_cast<uint8_t>(0xE0 | ((videoPid_ >> 8) & 0x1F));  // PCR_PID
  p[14] = static_cast<uint8_t>(videoPid_ & 0xFF);
  p[15] = 0xF0;  // program_info_length 0
  p[16] = 0x00;
  uint8_t* entry = p + 17;
  // Both streams are always listed, with whatever type and PID the latest written samples left in
  // video_ and audio_.
  for (const StreamEntry* stream : {&video_, &audio_}) {
    entry[0] = stream->streamType;
    entry[1] = static_cast<uint8_t>(0xE0 | ((stream->elementaryPid >> 8) & 0x1F));
    entry[2] = static_cast<uint8_t>(stream->elementaryPid & 0xFF);
    entry[3] = static_cast<uint8_t>(0xF0 | ((stream->esInfoLength >> 8) & 0x0F));
    entry[4] = static_cast<uint8_t>(stream->esInfoLength & 0xFF);
    entry += 5;
  }
  const uint32_t crc = TsCrc32(p + 5, 22);
  p[27] = static_cast<uint8_t>(crc >> 24);
  p[28] = static_cast<uint8_t>(crc >> 16);
  p[29] = static_cast<uint8_t>(crc >> 8);
  p[30] = static_cast<uint8_t>(crc);
  AppendPacket();
}

void TsMuxer::WriteVideoPes(const uint8_t* data, uint32_t size, uint64_t ticks) {
  uint8_t* h = videoPesHeader_;
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[3] = 0xE0;
  h[4] = 0x00;  // unbounded PES_packet_length
  h[5] = 0x00;
  h[6] = 0x80;
  h[7] = 0xC0;  // PTS and DTS
  h[8] = 0x0A;
  PutTimestamp(h + 9, 0x3, ticks);
  PutTimestamp(h + 14, 0x1, ticks);  // no reordering: DTS = PTS

  const uint32_t first = size < kVideoFirstPayload ? size : kVideoFirstPayload;
  StartPacket(videoPid_, true, true, kVideoCounter);
  // The adaptation length counts the flags byte, the 6 PCR bytes and the stuffing. Example: a
  // 100-byte sample gives 7 + 57 = 64, so the header starts at byte 69 and the payload at byte 88.
  packet_[4] = static_cast<uint8_t>(7 + (kVideoFirstPayload - first));
  packet_[5] = 0x50;  // random_access_indicator, PCR_flag
  // Cannot go below zero, since TicksFor never returns less than kPcrLead.
  PutPcr(packet_ + 6, ticks - kPcrLead);
  uint8_t* payload = packet_ + kPacketSize - first;
  std::memcpy(payload - sizeof videoPesHeader_, videoPesHeader_, sizeof videoPesHeader_);
  std::memcpy(payload, data, first);
  AppendPacket();
  WritePesContinuation(videoPid_, kVideoCounter, data + first, size - first);
}

void TsMuxer::WriteAudioPes(const uint8_t* data, uint32_t size, uint64_t ticks) {
  // An ADTS frame is at most 8191 bytes; a larger one cannot be described by
  // the 16-bit length and is marked unbounded rather than given a wrong one.
  const uint32_t pesLength = uint64_t{size} + 8 <= 0xFFFF ? size + 8 : 0;
  uint8_t* h = audioPesHeader_;
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[3] = 0xC0;
  h[4] = static_cast<uint8_t>(pesLength >> 8);
  h[5] = static_cast<uint8_t>(pesLength & 0xFF);
  h[6] = 0x80;
  h[7] = 0x80;  // PTS only
  h[8] = 0x05;
  PutTimestamp(h + 9, 0x2, ticks);

  const uint32_t first = size < kAudioFirstPayload ? size : kAudioFirstPayload;
  const bool stuffed = first < kAudioFirstPayload;
  StartPacket(audioPid_, true, stuffed, kAudioCounter);
  if (stuffed) {
    // Example: 100 bytes gives 69, so the field spans bytes 4 to 73 and the header starts at 74.
    // At 169 bytes the length is 0 and the field is only its length byte, so no flags byte is
    // written.
    packet_[4] = static_cast<uint8_t>(kAudioFirstPayload - 1 - first);
    if (packet_[4] != 0) packet_[5] = 0x00;
  }
  uint8_t* payload = packet_ + kPacketSize - first;
  std::memcpy(payload - sizeof audioPesHeader_, audioPesHeader_, sizeof audioPesHeader_);
  std::memcpy(payload, data, first);
  AppendPacket();
  WritePesContinuation(audioPid_, kAudioCounter, data + first, size - first);
}

void TsMuxer::WritePesContinuation(uint32_t pid, CounterIndex counter, const uint8_t* data,
                                   uint32_t size) {
  while (size > 0) {
    // Only the last, short piece needs an adaptation field, which pads it to the packet's end.
    if (size >= kPayloadPerPacket) {
      StartPacket(pid, false, false, counter);
      std::memcpy(packet_ + 4, data, kPayloadPerPacket);
      data += kPayloadPerPacket;
      size -= kPayloadPerPacket;
    } else {
      StartPacket(pid, false, true, counter);
      // Same sizing as the audio first packet: 183 bytes left gives length 0 and no flags byte.
      packet_[4] = static_cast<uint8_t>(kPayloadPerPacket - 1 - size);
      if (packet_[4] != 0) packet_[5] = 0x00;
      std::memcpy(packet_ + kPacketSize - size, data, size);
      size = 0;
    }
    AppendPacket();
  }
}
