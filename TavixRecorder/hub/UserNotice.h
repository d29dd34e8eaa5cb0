// The short messages that tell the user, by the tray icon's balloon (or the
// desktop's notification service where there is no tray), that something
// they asked for did not happen, in the user's language (Chinese on a
// Chinese system, English elsewhere). Every such text is here.
#pragma once

#include <cstdint>
#include <string>

#include "hub/HubPort.h"

enum class UserNotice {
  RecordingNotStarted,      // the recording could not be set up
  // The recordings folder takes no files (read-only, no permission, a drive
  // that fails): the folder question asks for another.
  FolderNotWritable,
  // The last recording ended because its drive failed: the folder question
  // asks once, whatever that drive shows now.
  LastRecordingDriveFailed,
  // The recordings folder's drive does not answer (a disk in error recovery,
  // a file system's program that hangs) when a recording is asked for or
  // about to start: nothing is recorded, the folder question asks for another.
  FolderDriveNotAnswering,
  // A write failed and ended the recording: a full disk, and whether what
  // was recorded is kept for the next start, when that is known (the file's
  // size can be read).
  DiskFullRecordingKept,
  DiskFullNothingRecorded,
  DiskFullRecordingStopped,
  // Another reason: the drive failed or refused the write. What such a drive
  // keeps is not known; what is found is offered at the next start, unless
  // the file was found to hold nothing to save.
  WriteFailedNothingRecorded,
  WriteFailedRecordingStopped,
  // The drive of the recording's file no longer answers (pulled out, its
  // file system's program ended); the recording stopped. What it holds is
  // not known until it is back.
  RecordingDriveGone,
  // The drive of the recording's file stopped answering (a disk in error
  // recovery, a share whose server went away, a file system's program that
  // hangs): its writing is left behind at the stop. What reached it is
  // offered once it is back.
  RecordingDriveNotAnswering,
  // The drive of the recording's file took its bytes slower than they came
  // until no more could wait in memory; the recording stopped and what
  // reached the drive is offered as for any stop.
  RecordingDriveTooSlow,
  // The recording's file is no longer at its path: deleted, or it or its
  // folder moved (renamed, replaced by a link, its drive gone).
  RecordingFileLost,        // found while recording; the recording stopped
  RecordingFileGone,        // found when saving; nothing was saved
  RecordingNotSaved,        // the conversion failed; the TS file is kept
  NoRoomToSave,             // the TS file does not fit the free space; it is kept
  RecordingKeptUnnamed,     // converted, but kept under the MP4's temporary name
  // The drive did not finish handing the saved recording to its device in
  // time (a drive that stopped answering): the TS file is kept for the next
  // start, once the drive is back.
  SaveDriveNotAnswering,
  NoPicture,                // the screen has given no picture for a while during a recording
  NoSystemSound,            // the system sound's capture ended and has not come back for a while
  // The recordings folder the user chose is used for this run but could not
  // be stored for the next: the settings folder is read-only, its disk is
  // full, or another reason.
  FolderNotKeptSettingsReadOnly,
  FolderNotKeptSettingsDiskFull,
  FolderNotKept,
};

// The text (UTF-8) for a Windows language identifier.
std::string UserNoticeText(UserNotice notice, std::uint16_t languageId);

// The save question's line for a recording of which the drive took only a
// part (it was too slow): how many whole seconds were saved of how many
// recorded.
std::string SavedShortText(std::int64_t savedSeconds, std::int64_t recordedSeconds,
                           std::uint16_t languageId);

// Shows the notice in the user's language and logs what was sent.
void PostUserNotice(const HubPort& port, UserNotice notice);
