// Looks once at start-up for recordings that were never converted (the
// program was interrupted, or their conversion failed), hands them to the
// conversion as its pending list and asks the tip window to offer them. The
// unfinished MP4 of a conversion that was cut off (a "...mp4.part" beside
// the TS of its name) goes; its TS is offered.
//
// Besides the recordings folder it looks into the folders of recordings whose
// drive failed (remembered in the settings), whatever recordings folder was
// chosen since; such a folder is forgotten once it is found holding no
// recording to offer, and stays remembered while its drive is absent or does
// not answer. No folder holds the start for longer than a bound: one that
// has not answered by then is looked at again at the next start, and what
// its late answer would have led to (an unfinished MP4 removed) is never
// done. Every look and removal is made by the drives' owner.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/MvpManager.h"
#include "platform/clock/clock.h"

class RecordingsDrive;

struct RecordingStatusRecordOptions {
  // How long the start waits for the folders to answer.
  std::chrono::milliseconds answerWait{3000};
  // Makes the calls to the drives; null: RecordingsDrive::Instance(). Must
  // outlive the scan.
  RecordingsDrive* drive = nullptr;
  // Keeps answerWait; null: the steady clock.
  platform::clock::Clock* clock = nullptr;
};

class RecordingStatusRecord {
 public:
  explicit RecordingStatusRecord(std::shared_ptr<MvpManager> mvpManager,
                                 RecordingStatusRecordOptions options = {});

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
  struct Found;
  // What the folder holds; nothing in it when it is not there or cannot be
  // read (logged). Changes nothing.
  static Found LookInto(const std::string& folder);
  // The unfinished MP4s found beside their recordings go.
  static void RemoveConversionTemporaries(const std::vector<std::string>& paths);
  // The recordings found in folder; nothing when its drive did not answer
  // by the deadline (then nothing is removed from it), an empty optional
  // inside when it is not there. The recordings folder is made first when
  // missing.
  std::optional<std::optional<std::vector<std::string>>> Search(
      const std::string& folder, platform::clock::Clock::TimePoint deadline,
      bool theRecordingsFolder) const;

  std::shared_ptr<MvpManager> _mvpManager;
  RecordingStatusRecordOptions _options;
};
