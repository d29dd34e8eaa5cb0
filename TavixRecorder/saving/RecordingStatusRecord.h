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

 private:
  std::shared_ptr<MvpManager> _mvpManager;
};
