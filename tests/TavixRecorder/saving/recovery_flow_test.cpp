// The recovery scan and the conversion meeting over the hub, as at start-up:
// leftovers are offered, and the user's answer converts or deletes exactly
// those recordings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "tests/TavixRecorder/saving/leftover_folder_test.h"
#include "tests/TavixRecorder/saving/transport_stream_head.h"
#include "tests/support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using savingtest::PostedMessages;

class RecoveryFlowTest : public savingtest::LeftoverFolderTest {
 protected:
  RecoveryFlowTest() : LeftoverFolderTest("recovery_flow_test") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LeftoverFolderTest::SetUp());
    for (const char* name : {kLeftover, kUsersOwn, kLookalike}) {
      std::ofstream(Folder() + "/" + name, std::ios::binary) << savingtest::TransportStreamHead();
    }

    const std::string converter = temp_.path() + "/converttools/ffmpeg";
    fs::create_directories(fs::path(converter).parent_path());
    std::ofstream(converter) << "#!/bin/sh\nfor OUT; do :; done\ntruncate -s 1M \"$OUT\"\n";
    chmod(converter.c_str(), 0755);
    ProcessMovieOptions options;
    options.convertToolPath = AnsiToWide(converter);
    options.freeBytes = [this](const std::string& folder) {
      asked_.Add(0, mvp::any(folder));
      return std::optional<std::uint64_t>(freeBytes_.load());
    };
    StartModels(options, {Model_View_ShowTrayIconMsg});
  }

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

  // Bytes free on the recordings' volume as the conversion sees them. Asked
  // on the conversion's thread, which ends with the model (TearDown).
  std::atomic<std::uint64_t> freeBytes_{std::uint64_t{1} << 40};
  PostedMessages asked_;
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
  testsupport::ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
  freeBytes_ = savingtest::TransportStreamHead().size() - 1;
  AnswerTheOffer(MovieConvertOptions::ConvertFiles);
  ASSERT_TRUE(heard_.WaitFor("207 null"));
  EXPECT_TRUE(Has(kLeftover));
  EXPECT_FALSE(Has("TavixRecorder_2020-01-02_03-04-05.mp4"));
  // The notice goes through the hub's queue; the end of the conversion does not.
  EXPECT_TRUE(heard_.WaitFor(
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
