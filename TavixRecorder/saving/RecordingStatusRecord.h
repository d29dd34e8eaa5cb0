// Looks once at start-up for recordings that were never converted (the
// program was interrupted, or their conversion failed), hands them to the
// conversion as its pending list and asks the tip window to offer them.
#pragma once

#include <memory>
#include <string>

#include "hub/MvpManager.h"

class RecordingStatusRecord {
 public:
  explicit RecordingStatusRecord(std::shared_ptr<MvpManager> mvpManager);

  void Start();

  void OnMVPCleanCrashData(mvp::any value);

  // Only names the recorder gives its recordings,
  // "TavixRecorder_YYYY-MM-DD_HH-MM-SS.ts", so that files of the user's own
  // in the same folder are never offered, and never deleted on a refusal.
  static bool IsRecordingFileName(const std::string& fileName);

  // A transport stream starts with three 188-byte packets, each with the sync
  // byte: an empty or foreign file could never be converted and is not
  // offered at every start.
  static bool CouldBeTransportStream(const std::string& nativePath);

 private:
  std::shared_ptr<MvpManager> _mvpManager;
};
