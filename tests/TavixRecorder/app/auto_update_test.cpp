#include "app/AutoUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hub/MvpType.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/fake_update_service.h"
#include "tests/support/machine_folders.h"

namespace {

using namespace std::chrono_literals;
using testsupport::FakeUpdateService;
namespace stdfs = std::filesystem;

constexpr char kReady[] = "检测到自动升级已经就绪，且未在录制状态，执行自动升级并退出应用程序。";
constexpr char kRanOn[] = "the update did not run (Execute returned 0); the recorder runs on";

// The real hub, the real update library and the fake service. An installer
// of another version is prepared but not signed, so Execute declines and the
// test process goes on.
class AutoUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("TAVIX_UPDATE_PORT", std::to_string(service_.port()));
    installer_ = settings_.root() + "/downloads/setup.exe";
    stdfs::create_directories(settings_.root() + "/downloads");
    stdfs::copy_file(testsupport::BinaryFolder() + "/update_stand_in_installer", installer_);
  }

  void Offer(bool installer) {
    service_.SetAnswer(updatetest::kUpdateRequest,
                       testsupport::UpdateReply(installer ? testsupport::UpdateReplyBody(0, "installer", installer_)
                                                          : testsupport::UpdateReplyBody(2, "", "")));
  }
  std::unique_ptr<AutoUpdate> Make() {
    AutoUpdate::Library library = AutoUpdate::UpdateManagerLibrary();
    library.quietPeriod = 200ms;
    auto autoUpdate = std::make_unique<AutoUpdate>(mvp_, library);
    autoUpdate->Start();
    return autoUpdate;
  }
  void Emit(MvpType id, mvp::any value) { mvp_->_presenter->Emit(id, std::move(value)); }
  // A recording runs when the search starts and finds an installer prepared:
  // it asked twice (its step and whether an update is prepared).
  bool RecordingWhileAnUpdateIsPrepared() {
    Offer(true);
    Emit(View_Model_StartRecorder, mvp::any(nullptr));
    Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
    return service_.WaitForPackages(2, 30s) &&
           log_.WaitFor("RequestUpdataInfo(data.c_str(), data.length(), &updateInfo)  = 1") &&
           testsupport::WaitUntil(
               [&] {
                 const std::string text = log_.Text();
                 const std::string line = "&updateInfo)  = ";
                 return text.find(line) != text.rfind(line);
               },
               30s);
  }

  updatetest::CapturedLog log_;
  testsupport::SettingsFolders settings_;
  FakeUpdateService service_;
  testsupport::ScopedEnvironment environment_;
  std::string installer_;
  std::shared_ptr<MvpManager> mvp_ = std::make_shared<MvpManager>();
};

TEST_F(AutoUpdateTest, WithoutAnUpdateTheSearchEndsAfterOneStep) {
  Offer(false);
  auto autoUpdate = Make();
  Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
  Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));  // a second start is ignored
  ASSERT_TRUE(log_.WaitFor("no update prepared"));
  EXPECT_EQ(service_.Received().size(), 2u);  // the step and the question
  const std::string text = log_.Text();
  EXPECT_EQ(text.find("case UNKNOWN_STATUS"), text.rfind("case UNKNOWN_STATUS"));
  EXPECT_FALSE(log_.Contains(kReady));
}

TEST_F(AutoUpdateTest, DuringARecordingItWaitsForTheStopAndTheSavingThenRunsOnWhenExecuteDeclines) {
  auto autoUpdate = Make();
  ASSERT_TRUE(RecordingWhileAnUpdateIsPrepared());

  const struct {
    MvpType id;
    mvp::any value;
  } saving[] = {
      {ViewModel_Model_RequestStopRecord, mvp::any(AskToSave)},
      {View_ViewModel_ControlMsg, mvp::any(DisableControl)},  // the save question
      {ViewModel_Model_SetProcessMoviePolicy, mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles})},
      {View_ViewModel_ControlMsg, mvp::any(DisableControl)},  // the saving animation
      {View_ViewModel_ControlMsg, mvp::any(EnableControl)},   // the question goes
      {ViewModel_Model_ReportRecordingStop, mvp::any(nullptr)},  // the conversion ends
      {View_ViewModel_ControlMsg, mvp::any(EnableControl)},   // the animation goes
  };
  for (const auto& step : saving) {
    EXPECT_FALSE(log_.Contains(kReady)) << "before message " << step.id;
    Emit(step.id, step.value);
  }
  ASSERT_TRUE(log_.WaitFor(kReady, 30s));
  ASSERT_TRUE(log_.WaitFor(kRanOn, 30s));
  EXPECT_TRUE(log_.Contains("Execute: the installer's signature does not verify")) << log_.Text();
  // The recorder's hub still works.
  EXPECT_EQ(mvp_->_presenter->Emit(View_Model_StartRecorder, mvp::any(nullptr)), 1);
}

TEST_F(AutoUpdateTest, DeletingTheRecordingEndsItsSavingToo) {
  auto autoUpdate = Make();
  ASSERT_TRUE(RecordingWhileAnUpdateIsPrepared());
  Emit(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
  Emit(View_ViewModel_ControlMsg, mvp::any(DisableControl));
  Emit(ViewModel_Model_SetProcessMoviePolicy, mvp::any(MovieConvertOptions{MovieConvertOptions::DeleteFiles}));
  EXPECT_FALSE(log_.Contains(kReady));
  Emit(View_ViewModel_ControlMsg, mvp::any(EnableControl));
  ASSERT_TRUE(log_.WaitFor(kRanOn, 30s));
}

TEST_F(AutoUpdateTest, DestructionWhileItWaitsEndsTheSearchWithoutExecute) {
  auto autoUpdate = Make();
  ASSERT_TRUE(RecordingWhileAnUpdateIsPrepared());
  autoUpdate.reset();
  ASSERT_TRUE(log_.WaitFor("AutoUpdate ended before the update could run"));
  EXPECT_FALSE(log_.Contains(kReady));
}

TEST_F(AutoUpdateTest, DestructionWakesARequestThatWaitsForTheService) {
  service_.SetAnswer(updatetest::kUpdateRequest, testsupport::ServiceAnswer::Silence());
  auto autoUpdate = Make();
  Emit(Model_Model_StartAutoUpdate, mvp::any(nullptr));
  ASSERT_TRUE(service_.WaitForPackages(1, 30s));
  autoUpdate.reset();
  ASSERT_TRUE(log_.WaitFor("Do Cancel Update"));
  EXPECT_TRUE(log_.WaitFor("break QUERY_UPDATE_REQUIREMENT_STATUS"));
  EXPECT_FALSE(log_.Contains("no update prepared"));  // it did not ask again
  EXPECT_EQ(service_.Received().size(), 1u);
}

}  // namespace
