// The process's log records in a file of a temporary folder, for as long as
// the object lives; for a whole test program, hold it in a ProgramWide:
//   auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("startup_test", 1024);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/log/logging.h"
#include "tests/support/child_process.h"

namespace testsupport {

class TemporaryLog {
 public:
  // The sizes are InitLogger's (KiB a file, files kept; 0: no bound).
  // detailRecords: severity 0 records are written too.
  explicit TemporaryLog(const std::string& program, unsigned maxFileKiB = 4096, unsigned maxFiles = 10,
                        bool detailRecords = false) {
    if (InitLogger(program, folder_.path(), maxFileKiB, maxFiles) != 0) {
      ADD_FAILURE() << "the log cannot be written in " << folder_.path();
    }
    if (detailRecords) platform::log::SetDetailRecords(true);
  }
  ~TemporaryLog() { platform::log::ShutdownLogger(); }
  TemporaryLog(const TemporaryLog&) = delete;
  TemporaryLog& operator=(const TemporaryLog&) = delete;

  const std::string& folder() const { return folder_.path(); }
  // What the current log file holds.
  std::string Text() const { return ReadFile(platform::log::CurrentLogFile()); }
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return WaitUntil([&] { return Contains(text); }, timeout);
  }

 private:
  TempFolder folder_;
};

// Holds a Held, made from the given arguments, from before a test program's
// first test to after its last. Environments registered one after another are
// set up in that order and taken down in the other.
template <typename Held>
class ProgramWide : public ::testing::Environment {
 public:
  // Made and registered with the test program (which owns it).
  template <typename... Args>
  static ProgramWide* Add(Args... args) {
    return static_cast<ProgramWide*>(::testing::AddGlobalTestEnvironment(new ProgramWide(args...)));
  }
  template <typename... Args>
  explicit ProgramWide(Args... args) : make_([=] { return std::make_unique<Held>(args...); }) {}
  void SetUp() override { held_ = make_(); }
  void TearDown() override { held_.reset(); }
  Held& held() { return *held_; }

 private:
  std::function<std::unique_ptr<Held>()> make_;
  std::unique_ptr<Held> held_;
};

}  // namespace testsupport
