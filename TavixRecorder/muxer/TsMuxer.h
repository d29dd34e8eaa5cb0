// The recording's transport-stream muxer: one program with one H.264 and one
// ADTS AAC stream, in 188-byte packets. The writer thread hands it each sample
// with a time in milliseconds and writes the bytes it returns to the ".ts"
// file. One muxer serves one file and one thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of the last write operation. The muxer owns the storage; the
// caller must be done with data and size before the next write.
struct TsOutputBuffer {
  uint32_t capacity = 0;
  uint8_t* data = nullptr;  // malloc/realloc storage
  uint32_t size = 0;        // bytes valid
};

// The transport stream's section checksum (polynomial 0x04C11DB7, most
// significant bit first, initial value 0xFFFFFFFF, no final inversion).
uint32_t TsCrc32(const uint8_t* data, size_t size);

class TsMuxer {
 public:
  // Grows the output storage; same contract as realloc. Replaceable so that a
  // failed growth can be exercised.
  using Reallocator = void* (*)(void* storage, size_t bytes);

  TsMuxer();
  explicit TsMuxer(Reallocator reallocate);
  ~TsMuxer();
  TsMuxer(const TsMuxer&) = delete;
  TsMuxer& operator=(const TsMuxer&) = delete;

  // One H.264 access unit (Annex B byte stream) and its time.
  const TsOutputBuffer& WriteVideo(const uint8_t* data, uint32_t size, uint32_t timeMs);
  // One AAC frame with its ADTS header and its time.
  const TsOutputBuffer& WriteAudio(const uint8_t* data, uint32_t size, uint32_t timeMs);

  // True when the last write could not take its sample: its output is then
  // empty and the stream's state is as before the call, so the file stays
  // well formed and the next write goes on from there.
  bool LastWriteFailed() const { return lastWriteFailed_; }

  static constexpr uint32_t kPacketSize = 188;
  static constexpr uint32_t kInitialCapacity = 1048576;
  static constexpr uint32_t kGrowthStep = kPacketSize + 4096;

 private:
  enum class StreamKind { kVideo, kAudio };

  struct ProgramEntry {
    uint16_t programNumber;
    uint8_t reserved;
    uint16_t pmtPid;
  };
  struct StreamEntry {
    uint8_t streamType;
    uint16_t elementaryPid;
    uint16_t esInfoLength;
  };
  enum CounterIndex { kPatCounter, kPmtCounter, kVideoCounter, kAudioCounter, kCounterCount };

  const TsOutputBuffer& Write(StreamKind kind, const uint8_t* data, uint32_t size, uint32_t timeMs);
  uint64_t TicksFor(uint32_t timeMs) const;
  bool TablesDue(uint64_t ticks) const;
  bool ReserveOutput(uint64_t packets);
  void Fail(const char* what, uint32_t size);

  void WritePat();
  void WritePmt();
  void WriteVideoPes(const uint8_t* data, uint32_t size, uint64_t ticks);
  void WriteAudioPes(const uint8_t* data, uint32_t size, uint64_t ticks);
  // Further packets of a PES after its first one.
  void WritePesContinuation(uint32_t pid, CounterIndex counter, const uint8_t* data, uint32_t size);

  void StartPacket(uint32_t pid, bool unitStart, bool withAdaptationField, CounterIndex counter);
  void AppendPacket();

  Reallocator reallocate_;

  ProgramEntry program_{1, 0x7, 0x100};
  StreamEntry video_{0x1B, 0x102, 0};
  StreamEntry audio_{0x0F, 0x101, 0};
  uint32_t pmtPid_ = 0x100;
  uint32_t videoPid_ = 0x102;  // also the PCR PID
  uint32_t audioPid_ = 0x101;
  uint32_t counters_[kCounterCount] = {0, 0, 0, 0};

  uint8_t videoPesHeader_[19];
  uint8_t audioPesHeader_[14];
  uint8_t packet_[kPacketSize];

  uint64_t lastTableTicks_ = 0;  // 0: no tables written yet
  uint32_t firstTimeMs_ = 0;
  // A first sample at 0 ms is a real time, so whether the time line has
  // started is kept apart from the first time itself.
  bool started_ = false;
  bool lastWriteFailed_ = false;
  bool failureReported_ = false;

  TsOutputBuffer output_;
};
