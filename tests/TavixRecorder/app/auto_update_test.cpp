#include "app/AutoUpdate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <vector>
#include <mutex>

#include "hub/MvpType.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/fake_update_service.h"
#include "tests/support/machine_folders.h"
#include "tests/support/own_process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeUpdateService;
namespace stdfs = std::filesystem;

constexpr char kReady[] = "检测到自动升级已经就绪，且未在录制状态，执行自动升级并退出应用程序。";
constexpr char kRanOn[] = "the update did not run (Execute returned 0); the recorder runs on";

// The real hub, the real update library and the fake service. An installer
// of another version is prepared but not signed, so Execute declines and the
// test process goes on.
class AutoUpdateRun {
 public:
  AutoUpdateRun() {
    environment.Set("TAVIX_UPDATE_PORT", std::to_string(service.port()));
    installer = settings.root() + "/downloads/setup.exe";
    stdfs::create_directories(settings.root() + "/downloads");
    stdfs::copy_file(testsupport::BinaryFolder() + "/update_stand_in_installer", installer);
  }

  void Offer(bool prepared) {
    service.SetAnswer(updatetest::kUpdateRequest,
                      testsupport::UpdateReply(prepared ? testsupport::UpdateReplyBody(0, "installer", installer)
                                                        : testsupport::UpdateReplyBody(2, "", "")));
  }
  std::unique_ptr<AutoUpdate> Make() {
    AutoUpdate::Library library = AutoUpdate::UpdateManagerLibrary();
    library.quietPeriod = 200ms;
    auto autoUpdate = std::make_unique<AutoUpdate>(hub, library);
    autoUpdate->Start();
    return autoUpdate;
  }
  void Emit(MvpType id, mvp::any value) { hub->_presenter->Emit(id, std::move(value)); }
  struct Step {
    MvpType id;
    mvp::any value;
  };
  // Sends the steps in order; the update must not have run before any of them.
  void EmitWhileTheUpdateWaits(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      EXPECT_FALSE(log.Contains(kReady)) << "before message " << step.id;
      Emit(step.id, step.value);
    }
  }
  // A recording runs when the search starts and finds an installer prepared:
  // it asked twice (its step and whether an update is prepared).
  bool RecordingWhileAnUpdateIsPrepared() {
    Offer(true);
    Emit(View_Model_StartRecorder, mvp::any(nullptr));
    Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
    return service.WaitForPackages(2, 30s) &&
           log.WaitFor("RequestUpdataInfo(data.c_str(), data.length(), &updateInfo)  = 1") &&
           testsupport::WaitUntil(
               [&] {
                 const std::string text = log.Text();
                 const std::string line = "&updateInfo)  = ";
                 return text.find(line) != text.rfind(line);
               },
               30s);
  }

  updatetest::CapturedLog log;
  testsupport::SettingsFolders settings;
  FakeUpdateService service;
  testsupport::ScopedEnvironment environment;
  std::string installer;
  std::shared_ptr<MvpManager> hub = std::make_shared<MvpManager>();
};

// The update library's manager is a process-wide singleton: it keeps the
// connection to the first service it met, the step it reached and the data
// folder of the first %APPDATA% for the rest of the process. Each case runs in
// a process of its own, on a run of its own.
class AutoUpdateTest : public ::testing::Test {
 protected:
  static void InOwnProcess(const std::function<void(AutoUpdateRun&)>& body) {
    testsupport::InOwnProcess([&] {
      AutoUpdateRun run;
      body(run);
    });
  }
};

TEST_F(AutoUpdateTest, WithoutAnUpdateTheSearchEndsAfterOneStep) {
  InOwnProcess([](AutoUpdateRun& run) {
    run.Offer(false);
    auto autoUpdate = run.Make();
    run.Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
    run.Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));  // a second start is ignored
    ASSERT_TRUE(run.log.WaitFor("no update prepared"));
    EXPECT_EQ(run.service.Received().size(), 2u);  // the step and the question
    const std::string text = run.log.Text();
    EXPECT_EQ(text.find("case UNKNOWN_STATUS"), text.rfind("case UNKNOWN_STATUS"));
    EXPECT_FALSE(run.log.Contains(kReady));
  });
}

TEST_F(AutoUpdateTest, DuringARecordingItWaitsForTheStopAndTheSavingThenRunsOnWhenExecuteDeclines) {
  InOwnProcess([](AutoUpdateRun& run) {
    auto autoUpdate = run.Make();
    ASSERT_TRUE(run.RecordingWhileAnUpdateIsPrepared());
    run.EmitWhileTheUpdateWaits({
        {ViewModel_Model_RequestStopRecord, mvp::any(AskToSave)},
        {View_ViewModel_ControlMsg, mvp::any(DisableControl)},  // the save question
        {ViewModel_Model_SetProcessMoviePolicy, mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles})},
        {View_ViewModel_ControlMsg, mvp::any(DisableControl)},  // the saving animation
        {View_ViewModel_ControlMsg, mvp::any(EnableControl)},   // the question goes
        {ViewModel_Model_ReportRecordingStop, mvp::any(nullptr)},  // the conversion ends
        {View_ViewModel_ControlMsg, mvp::any(EnableControl)},   // the animation goes
    });
    ASSERT_TRUE(run.log.WaitFor(kReady, 30s));
    ASSERT_TRUE(run.log.WaitFor(kRanOn, 30s));
    EXPECT_TRUE(run.log.Contains("Execute: the installer's signature does not verify")) << run.log.Text();
    // The recorder's hub still works.
    EXPECT_EQ(run.hub->_presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr)), 1);
  });
}

TEST_F(AutoUpdateTest, DeletingTheRecordingEndsItsSavingToo) {
  InOwnProcess([](AutoUpdateRun& run) {
    auto autoUpdate = run.Make();
    ASSERT_TRUE(run.RecordingWhileAnUpdateIsPrepared());
    run.Emit(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
    run.Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
    run.Emit(ViewModel_Model_SetProcessMoviePolicy, mvp::any(MovieConvertOptions{MovieConvertOptions::DeleteFiles}));
    EXPECT_FALSE(run.log.Contains(kReady));
    run.Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
    ASSERT_TRUE(run.log.WaitFor(kRanOn, 30s));
  });
}

// A recording whose file failed ends its stop without a save question or a
// conversion: nothing is being saved, so the update runs.
TEST_F(AutoUpdateTest, AStopThatAsksNoQuestionEndsTheWait) {
  InOwnProcess([](AutoUpdateRun& run) {
    auto autoUpdate = run.Make();
    ASSERT_TRUE(run.RecordingWhileAnUpdateIsPrepared());
    run.Emit(ViewModel_Model_RequestStopRecord, mvp::any(SaveWithoutAsking));
    EXPECT_FALSE(run.log.Contains(kReady));
    // The recording's threads have ended; the stop reports the idle state.
    run.Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStopRecorder));
    ASSERT_TRUE(run.log.WaitFor(kReady, 30s));
    ASSERT_TRUE(run.log.WaitFor(kRanOn, 30s));
  });
}

// The save question at the end of a stop keeps the saving open until it is
// answered.
TEST_F(AutoUpdateTest, TheSaveQuestionAfterTheStopWaitsForItsAnswer) {
  InOwnProcess([](AutoUpdateRun& run) {
    auto autoUpdate = run.Make();
    ASSERT_TRUE(run.RecordingWhileAnUpdateIsPrepared());
    run.EmitWhileTheUpdateWaits({
        {ViewModel_Model_RequestStopRecord, mvp::any(AskToSave)},
        {Model_Model_SentMCUResponse, mvp::any(ResponseStopRecorder)},
        {Model_View_ShowRecorderTipWindow, mvp::any(RecordComplete)},
        {View_ViewModel_ControlMsg, mvp::any(DisableControl)},  // the question shows
        {View_ViewModel_ControlMsg, mvp::any(EnableControl)},   // ... and goes
        {ViewModel_Model_SetProcessMoviePolicy,
         mvp::any(MovieConvertOptions{MovieConvertOptions::DeleteFiles})},
    });
    ASSERT_TRUE(run.log.WaitFor(kRanOn, 30s));
  });
}

TEST_F(AutoUpdateTest, DestructionWhileItWaitsEndsTheSearchWithoutExecute) {
  InOwnProcess([](AutoUpdateRun& run) {
    auto autoUpdate = run.Make();
    ASSERT_TRUE(run.RecordingWhileAnUpdateIsPrepared());
    autoUpdate.reset();
    ASSERT_TRUE(run.log.WaitFor("AutoUpdate ended before the update could run"));
    EXPECT_FALSE(run.log.Contains(kReady));
  });
}

TEST_F(AutoUpdateTest, DestructionWakesARequestThatWaitsForTheService) {
  InOwnProcess([](AutoUpdateRun& run) {
    run.service.SetAnswer(updatetest::kUpdateRequest, testsupport::ServiceAnswer::Silence());
    auto autoUpdate = run.Make();
    run.Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
    ASSERT_TRUE(run.service.WaitForPackages(1, 30s));
    autoUpdate.reset();
    ASSERT_TRUE(run.log.WaitFor("Do Cancel Update"));
    EXPECT_TRUE(run.log.WaitFor("break QUERY_UPDATE_REQUIREMENT_STATUS"));
    EXPECT_FALSE(run.log.Contains("no update prepared"));  // it did not ask again
    EXPECT_EQ(run.service.Received().size(), 1u);
  });
}

TEST_F(AutoUpdateTest, DestructionRightAfterTheStartEndsTheSearchBeforeItsRequestWaits) {
  InOwnProcess([](AutoUpdateRun& run) {
    run.service.SetAnswer(updatetest::kUpdateRequest, testsupport::ServiceAnswer::Silence());
    auto autoUpdate = run.Make();
    run.Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
    // The cancel may come before the library has connected or sent anything:
    // the request would otherwise wait 100 s for the silent service.
    autoUpdate.reset();
    ASSERT_TRUE(run.log.WaitFor("Cancel Update"));
    EXPECT_TRUE(run.log.WaitFor("break QUERY_UPDATE_REQUIREMENT_STATUS", 30s));
    EXPECT_FALSE(run.log.Contains("no update prepared"));
  });
}

TEST(AutoUpdateEnd, DestructionNeverWaitsForTheLibrarysCancel) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false, cancelled = false;
  AutoUpdate::Library library;
  library.oneStep = [] {};
  library.isUpdatePrepared = [] { return false; };
  library.execute = [] { return false; };
  // Stands for a library still connecting to its service.
  library.cancel = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return released; });
    cancelled = true;
    changed.notify_all();
  };
  auto hub = std::make_shared<MvpManager>();
  {
    AutoUpdate autoUpdate(hub, library);
    autoUpdate.Start();
    hub->_presenter->Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
  }  // returns although the cancel is still held
  std::unique_lock<std::mutex> lock(mutex);
  released = true;
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return cancelled; }));
}

}  // namespace
