// Shared pieces of the capture tests: a log sink, a block recorder and a
// fixture installing a simulated sound system.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "mixta_audio_capture/mixta_audio_capture.h"
#include "platform/audio/sim_sound_system.h"
#include "platform/audio/sound_system.h"
#include "platform/log/log_record.h"
#include "tests/support/child_process.h"
#include "tests/support/library_log.h"

namespace capturetest {

using LogSink = testsupport::LibraryLog;

// One delivered data block: an owned copy of its bytes plus the format code, channel count and
// rate passed alongside them.
struct Block {
  std::vector<unsigned char> bytes;
  unsigned long format;
  unsigned int channels;
  unsigned int sampleRate;
};

class BlockRecorder {
 public:
  // Copies the `bytes` bytes, so the caller's buffer may be reused once the callback returns;
  // every member locks mutex_ so Add can run on another thread while a test reads.
  void Add(const unsigned char* data, unsigned int bytes, unsigned long format,
           unsigned int channels, unsigned int sampleRate) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(
        {std::vector<unsigned char>(data, data + bytes), format, channels, sampleRate});
  }
  // Returns a copy, so callers iterate without holding the lock.
  std::vector<Block> Blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }
  // Polls Count() until at least `count` blocks have arrived; false after 5 seconds.
  bool WaitForCount(size_t count) {
    return testsupport::WaitUntil([&] { return Count() >= count; }, std::chrono::seconds(5));
  }
  // True once a block equal to `bytes` has arrived.
  bool WaitForBytes(const std::vector<unsigned char>& bytes) {
    return testsupport::WaitUntil(
        [&] {
          // Each poll copies all blocks and compares whole blocks, so a block that merely contains
          // `bytes` does not match.
          for (const auto& block : Blocks()) {
            if (block.bytes == bytes) return true;
          }
          return false;
        },
        std::chrono::seconds(5));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// Each test gets a simulated sound system of its own and the library's log
// lines from a clean sink.
class SimSoundTest : public ::testing::Test {
 protected:
  // The sink is cleared before the callback is set, and setting it logs its own record, so every
  // test starts with exactly that one line in the sink.
  void SetUp() override {
    sim_ = std::make_shared<platform::audio::SimSoundSystem>();
    platform::audio::SetSoundSystem(sim_);
    LogSink::Instance().Clear();
    mixta::SetMixtaAudioCaptureLogCallback(&LogSink::Callback);
  }
  // Detaches the callback and the sim so neither outlives the test.
  void TearDown() override {
    mixta::SetMixtaAudioCaptureLogCallback(nullptr);
    platform::audio::SetSoundSystem(nullptr);
  }

  // By default the period is a default-built SimEndpoint's own defaultPeriod, so only endpoints
  // given a period differ from it.
  void AddEndpoint(const std::string& id, const std::string& name, platform::audio::Flow flow,
                   platform::audio::WaveFormat format,
                   int64_t period = platform::audio::SimEndpoint{}.defaultPeriod) {
    platform::audio::SimEndpoint endpoint;
    endpoint.id = id;
    endpoint.name = name;
    endpoint.flow = flow;
    endpoint.mixFormat = format;
    endpoint.defaultPeriod = period;
    sim_->AddEndpoint(endpoint);
  }

  // Kept so tests can script defaults and failures on the same instance that SetSoundSystem
  // installed.
  std::shared_ptr<platform::audio::SimSoundSystem> sim_;
};

}  // namespace capturetest
