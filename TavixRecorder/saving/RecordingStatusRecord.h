// Looks once at start-up for recordings that were never converted (the
// program was interrupted, or their conversion failed), hands them to the
// conversion as its pending list and asks the tip window to offer them. The
// unfinished MP4 of a conversion that was cut off (a "...mp4.part" beside
// the TS of its name) goes; its TS is offered.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hub/MvpManager.h"

class RecordingStatusRecord {
 public:
  explicit RecordingStatusRecord(std::shared_ptr<MvpManager> mvpManager);

  void Start();

  void OnMVPCleanCrashData(mvp::any value);

  // Only names the recorder gives its recordings,
  // "TavixRecorder_YYYY-MM-DD_HH-MM-SS[_N].ts", so that files of the user's
  // own in the same folder are never offered, and never deleted on a refusal.
  static bool IsRecordingFileName(const std::string& fileName);
  // The name of an MP4 the converter was still writing ("...mp4.part"); such
  // a file left by an earlier run beside its TS is removed by the scan.
  static bool IsConversionTemporaryName(const std::string& fileName);

 private:
  static void RemoveConversionTemporary(const std::filesystem::directory_entry& entry,
                                        const std::string& path);

  std::shared_ptr<MvpManager> _mvpManager;
};
