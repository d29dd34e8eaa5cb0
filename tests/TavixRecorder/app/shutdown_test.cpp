// The program's end while a recording is being set up: the recording's
// thread sends the microphone watch's start on its own thread, and the end
// must not release the models it sends to before that thread is over.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/MainHelper.h"
#include "app/ModelManager.h"
#include "app/RunningParts.h"
#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "platform/audio/sim_sound_system.h"
#include "platform/display/sim_display.h"
#include "tests/support/machine_folders.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_log.h"

namespace {

using namespace std::chrono_literals;

// Holds the thread that sends the watch's start inside the hub's call, ahead
// of the microphone monitor's own handler, until the test lets it go.
class WatchStartLatch {
 public:
  // Subscribed before the models, so it runs first.
  explicit WatchStartLatch(const std::shared_ptr<MvpManager>& hub) : hub_(hub) {
    hub->_presenter->Subscribe(Model_Model_StartMonitoringMicrophone, [this](mvp::any) { Hold(); });
  }

  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool ModelReleasedBeforeTheSenderEnded() const { return modelReleased_; }

 private:
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every model keeps a copy of the hub pointer: a lower count afterwards
    // means one of them has gone while this thread still sends.
    const long holdersBefore = hub_.use_count();
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 60s, [&] { return released_; });
    if (hub_.use_count() < holdersBefore) {
      modelReleased_ = true;
      // Keeps the call from reaching the handlers of released models.
      throw std::runtime_error("a model was released while the recording still sent to it");
    }
  }

  std::weak_ptr<MvpManager> hub_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  bool modelReleased_ = false;
};

TEST(ShutdownTest, ARecordingInItsSetUpEndsBeforeAnyModelGoes) {
  testsupport::ScopedEnvironment simulation("TAVIX_PLATFORM", "sim");
  const testsupport::SettingsFolders settings;
  const testsupport::TemporaryDrive driveD;
  const testsupport::TemporaryLog log("shutdown_test");
  platform::audio::SetSoundSystem(platform::audio::SimSoundSystem::WithStandardEndpoints());
  platform::display::InstallSystem(std::make_shared<platform::display::SimDisplay>());

  MainHelper mainHelper;
  RunningParts parts(mainHelper);
  parts.mvpManager = std::make_shared<MvpManager>();
  WatchStartLatch latch(parts.mvpManager);
  parts.modelManager = std::make_shared<ModelManager>(parts.mvpManager);
  parts.modelManager->Start();

  parts.mvpManager->_presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr));
  ASSERT_TRUE(latch.WaitUntilHeld()) << log.Text();

  std::thread ending([&parts] { parts.End(0); });
  // The end has begun to stop the recording: from here it waits for the
  // recording's thread, which the latch holds.
  const bool stopping = log.WaitFor("StopDo------------------------------", 60s);
  latch.Release();
  ending.join();
  platform::display::InstallSystem(nullptr);
  platform::audio::SetSoundSystem(nullptr);

  ASSERT_TRUE(stopping) << log.Text();
  EXPECT_FALSE(latch.ModelReleasedBeforeTheSenderEnded()) << log.Text();
  EXPECT_TRUE(log.Contains("recording stopped at shutdown.")) << log.Text();
  EXPECT_TRUE(log.Contains("TavixRecorder ends with 0")) << log.Text();
}

}  // namespace
