// The recovery scan and the conversion meeting over the hub, as at start-up:
// leftovers are offered, and the user's answer converts or deletes exactly
// those recordings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/log/logging.h"
#include "saving/ProcessMovie.h"
#include "saving/RecordingStatusRecord.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/TavixRecorder/saving/transport_stream_head.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using savingtest::PostedMessages;
using testsupport::TempFolder;

class RecoveryFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APPDATA", (temp_.path() + "/appdata").c_str(), 1);
    setenv("TAVIX_DRIVE_D", (temp_.path() + "/d").c_str(), 1);
    InitLogger("recovery_flow_test", temp_.path() + "/logs", 4096, 10);
    ASSERT_TRUE(WriteRecorderFolderPathToIni(L"d:\\TavixRecorder"));
    fs::create_directories(Folder());
    for (const char* name : {kLeftover, kUsersOwn, kLookalike}) {
      std::ofstream(Folder() + "/" + name, std::ios::binary) << savingtest::TransportStreamHead();
    }

    const std::string converter = temp_.path() + "/converttools/ffmpeg";
    fs::create_directories(fs::path(converter).parent_path());
    std::ofstream(converter) << "#!/bin/sh\ntruncate -s 1M \"$7\"\n";
    chmod(converter.c_str(), 0755);
    ProcessMovieOptions options;
    options.convertToolPath = AnsiToWide(converter);
    options.freeBytes = [this](const std::string& folder) {
      asked_.Add(0, mvp::any(folder));
      return std::optional<std::uint64_t>(freeBytes_.load());
    };
    processMovie_ = std::make_unique<ProcessMovie>(hub_, options);
    processMovie_->Start();
    record_ = std::make_unique<RecordingStatusRecord>(hub_);
    record_->Start();
    heard_.Listen(*hub_, {Model_View_ShowRecorderTipWindow, ViewModel_Model_ReportRecordingStop,
                          Model_View_ShowTrayIconMsg});
  }
  void TearDown() override {
    processMovie_.reset();
    platform::log::ShutdownLogger();
  }

  std::string Folder() const { return temp_.path() + "/d/TavixRecorder"; }
  bool Has(const std::string& name) const { return fs::exists(Folder() + "/" + name); }

  void AnswerTheOffer(std::int32_t policy) {
    hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
    ASSERT_EQ(heard_.Texts(), std::vector<std::string>{"7 tip 1"});
    // Sent on this thread, so the handler is over before the model goes.
    hub_->_presenter->Emit(ViewModel_Model_SetProcessMoviePolicy,
                           mvp::any(MovieConvertOptions{policy, false, false}));
  }

  static constexpr char kLeftover[] = "TavixRecorder_2020-01-02_03-04-05.ts";
  static constexpr char kUsersOwn[] = "lesson.ts";
  static constexpr char kLookalike[] = "TavixRecorder_lesson.ts";

  TempFolder temp_;
  // Bytes free on the recordings' volume as the conversion sees them.
  std::atomic<std::uint64_t> freeBytes_{std::uint64_t{1} << 40};
  // Before the hub, so they outlive the hub's workers.
  PostedMessages asked_;
  PostedMessages heard_;
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  std::unique_ptr<ProcessMovie> processMovie_;
  std::unique_ptr<RecordingStatusRecord> record_;
};

TEST_F(RecoveryFlowTest, RefusingDeletesOnlyTheLeftoverRecording) {
  AnswerTheOffer(MovieConvertOptions::DeleteFiles);
  EXPECT_FALSE(Has(kLeftover));
  EXPECT_TRUE(Has(kUsersOwn));
  EXPECT_TRUE(Has(kLookalike));
}

TEST_F(RecoveryFlowTest, AcceptingConvertsOnlyTheLeftoverRecording) {
  AnswerTheOffer(MovieConvertOptions::ConvertFiles);
  ASSERT_TRUE(heard_.WaitFor("207 null"));
  EXPECT_FALSE(Has(kLeftover));
  EXPECT_TRUE(Has("TavixRecorder_2020-01-02_03-04-05.mp4"));
  EXPECT_TRUE(Has(kUsersOwn));
  EXPECT_TRUE(Has(kLookalike));
  EXPECT_FALSE(Has("lesson.mp4"));
}

// A leftover larger than the free space is not converted: the user is told,
// and the recording stays to be offered again once there is room.
TEST_F(RecoveryFlowTest, LeftoverThatDoesNotFitStaysAndIsOfferedAgain) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  freeBytes_ = savingtest::TransportStreamHead().size() - 1;
  AnswerTheOffer(MovieConvertOptions::ConvertFiles);
  ASSERT_TRUE(heard_.WaitFor("207 null"));
  EXPECT_TRUE(Has(kLeftover));
  EXPECT_FALSE(Has("TavixRecorder_2020-01-02_03-04-05.mp4"));
  EXPECT_TRUE(heard_.Contains(
      "21 Not enough disk space to save the recording. Free some space; the recording is offered "
      "again at the next start."));
  EXPECT_EQ(asked_.Texts(), std::vector<std::string>{"0 d:\\TavixRecorder"});

  // The next start offers it again, and with room it is saved.
  heard_.Clear();
  freeBytes_ = savingtest::TransportStreamHead().size();
  AnswerTheOffer(MovieConvertOptions::ConvertFiles);
  ASSERT_TRUE(heard_.WaitFor("207 null"));
  EXPECT_FALSE(Has(kLeftover));
  EXPECT_TRUE(Has("TavixRecorder_2020-01-02_03-04-05.mp4"));
}

}  // namespace
