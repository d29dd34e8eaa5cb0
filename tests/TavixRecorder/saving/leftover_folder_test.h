// The fixture of the start-up recovery on a real hub, as the program meets
// it: the recordings folder d:\TavixRecorder (on a drive of the test's own)
// named in the test's own settings, the conversion and the recording status
// record started on the hub, and what they post to the tip window and about a
// recording's end heard. A test puts its leftovers into Folder() and starts
// the models (StartModels) from its SetUp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "saving/ProcessMovie.h"
#include "saving/RecordingStatusRecord.h"
#include "settings/Tools.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/temporary_log.h"

namespace savingtest {

class LeftoverFolderTest : public ::testing::Test {
 protected:
  explicit LeftoverFolderTest(const std::string& program) : log_(program) {}

  // An empty recordings folder, named in the settings.
  void SetUp() override {
    ASSERT_TRUE(WriteRecorderFolderPathToIni(L"d:\\TavixRecorder"));
    std::filesystem::create_directories(Folder());
  }
  void TearDown() override { processMovie_.reset(); }

  // alsoHeard: further messages heard_ records.
  void StartModels(const ProcessMovieOptions& options, std::vector<MvpType> alsoHeard = {}) {
    processMovie_ = std::make_unique<ProcessMovie>(hub_, options);
    processMovie_->Start();
    record_ = std::make_unique<RecordingStatusRecord>(hub_);
    record_->Start();
    alsoHeard.insert(alsoHeard.begin(), {Model_View_ShowRecorderTipWindow, ViewModel_Model_ReportRecordingStop});
    heard_.Listen(*hub_, alsoHeard);
  }

  std::string Folder() const { return drive_.path() + "/TavixRecorder"; }

  testsupport::SettingsFolders settings_;
  testsupport::TemporaryDrive drive_;
  testsupport::TemporaryLog log_;
  testsupport::TempFolder temp_;  // the test's own files
  // Before the hub, so it outlives the hub's workers.
  PostedMessages heard_;
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  std::unique_ptr<ProcessMovie> processMovie_;
  std::unique_ptr<RecordingStatusRecord> record_;
};

}  // namespace savingtest
