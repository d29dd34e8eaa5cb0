// The fixture of tests on the real (PulseAudio) sound system: a private
// daemon (see PulseDaemon) and the sound system made afresh on it; a test is
// skipped where no daemon can start.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/audio/sound_system.h"
#include "tests/platform/audio/pulse_daemon.h"

namespace testsupport {

class PulseSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<PulseDaemon>();
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
    platform::audio::SetSoundSystem(nullptr);
    system_ = platform::audio::GetSoundSystem();
  }
  void TearDown() override {
    system_.reset();
    platform::audio::SetSoundSystem(nullptr);
  }

  std::unique_ptr<PulseDaemon> daemon_;
  std::shared_ptr<platform::audio::SoundSystem> system_;
};

}  // namespace testsupport
