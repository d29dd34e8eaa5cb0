// The sound one capture input could not queue (its ring full, no memory),
// carried to the input's next queued block so the mixer puts silence of the
// same length in its place: later sound then stays at its true time instead
// of moving earlier by every lost block.
//
// One carry per input, used only on that input's callback thread.
#pragma once

#include <cstdint>
#include <utility>

#include "recording/PcmData.h"
#include "recording/ProducerConsumerQueue.h"

class LostSoundCarry {
 public:
  // Queues the block with the bytes lost before it; false when the block is
  // lost too (its bytes then go to the next one).
  bool Queue(ProducerConsumerQueue<PcmData>& ring, PcmData block) {
    const std::uint32_t bytes = block.data ? static_cast<std::uint32_t>(block.data->size()) : 0;
    const PcmData format = Describe(block);
    block.lostBytesBefore = bytes_;
    if (ring.TryPush(std::move(block))) {
      bytes_ = 0;
      return true;
    }
    Lose(format, bytes);
    return false;
  }

  // A block that never reached the ring (its copy failed).
  void Lose(const PcmData& format, std::uint32_t bytes) {
    bytes_ += bytes;
    lostMicroseconds_ += Microseconds(format, bytes);
  }

  // Sound lost on this input so far, in microseconds.
  std::uint64_t LostMicroseconds() const { return lostMicroseconds_; }

  static std::uint64_t Microseconds(const PcmData& format, std::uint64_t bytes) {
    const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(format.sampleRate) *
                                         static_cast<std::uint64_t>(format.channels) *
                                         static_cast<std::uint64_t>(format.bitsPerSample / 8);
    return bytesPerSecond == 0 ? 0 : bytes * 1000000 / bytesPerSecond;
  }

 private:
  static PcmData Describe(const PcmData& block) {
    PcmData format;
    format.bitsPerSample = block.bitsPerSample;
    format.channels = block.channels;
    format.sampleRate = block.sampleRate;
    return format;
  }

  std::uint32_t bytes_ = 0;
  std::uint64_t lostMicroseconds_ = 0;
};
