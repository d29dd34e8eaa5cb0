// A run of the real TavixRecorder program for tests: its own %APPDATA%, its
// own drive d: for recordings and its own single-instance names, so runs of
// parallel tests never meet.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

class RecorderRun {
 public:
  RecorderRun();

  // Starts TavixRecorder (offscreen); extra entries add to or replace the
  // run's environment. With errorFile, its standard error goes there.
  ChildProcess Launch(const std::map<std::string, std::string>& extra = {},
                      const std::string& errorFile = {}) const;

  // Later launches run the program from a folder of the test's own (a copy,
  // with its own converter beside it); its libraries still come from the
  // build's folder.
  void UseProgramFolder(const std::string& folder) { programFolder_ = folder; }

  // Writes the program's settings file (TavixRecorder.ini) with these
  // lines ("Name=value\n" each) in its section, for the next launch.
  void WriteSettings(const std::string& lines) const;

  const std::string& appData() const { return appData_.path(); }
  const std::string& drive() const { return drive_.path(); }
  // The run's $TAVIX_SYNC_NAMESPACE: its single-instance names.
  const std::string& syncNamespace() const { return namespace_; }
  std::string LogFolder() const;
  // A recording's TS file on the run's drive d:, empty while there is none.
  std::string TransportStreamFile() const;

  // Everything every launch of this run logged so far (its ".log" files).
  std::string Logs() const;

  // Waits until a launched recorder holds the single-instance event, the
  // earliest moment a second launch is taken as a start request.
  bool WaitForSingleInstanceEvent(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // How many times text stands in the logs.
  std::size_t CountInLogs(const std::string& text) const;

  // The last recording's statistics line, empty when none was logged.
  std::string RecordingStatistics() const;
  // One number of the last recording's statistics line (name: a pattern of
  // what stands before its colon, its first match: "dropped", "lost ms"),
  // -1 when it is not there.
  long long RecordingStatistic(const std::string& name) const;

  // Waits until text stands at least count times in the logs.
  bool WaitForLog(const std::string& text, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  TempFolder appData_;
  TempFolder drive_;
  std::string namespace_;
  std::string programFolder_;
};

}  // namespace testsupport
