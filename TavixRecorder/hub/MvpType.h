// The message ids of the hub and the values they carry.
//
// Each id has exactly one payload type (noted beside it); a message without a
// value carries std::nullptr_t, never an empty mvp::any. Handlers check the
// held type before taking the value out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QMetaType>
#include <QString>

#include "platform/mixta_capture/MicrophoneDevice.h"

namespace platform::fs {
class FilePlace;
}

// Payload of View_Model_SetFilterWindow: a top-level window handle, kept as an
// integer so the value fits inline like the Windows handle it replaces.
using NativeWindowHandle = std::uintptr_t;

enum MvpType : int {
  // Recorder control.
  View_Model_StartRecorder = 0,                // std::nullptr_t
  Model_View_ShowAnimation = 1,                // bool (true)
  Model_View_CloseAnimation = 2,               // std::nullptr_t
  Model_View_ShowMicrophoneSelection = 3,      // MicrophoneList
  View_Model_SetRecordOptions = 4,             // RecordOptions
  Model_View_StartRecordingTimer = 5,          // std::nullptr_t
  Model_View_StopRecordingTimer = 6,           // std::nullptr_t
  Model_View_ShowRecorderTipWindow = 7,        // TavixRecorderTipsStates
  ViewModel_Model_RequestStartRecord = 8,      // std::nullptr_t
  ViewModel_Model_RequestStopRecord = 9,       // StopRecorderOptions
  Model_Model_CleanCrashData = 10,             // std::nullptr_t
  Model_Model_SetProcessMovieData = 11,        // MovieMetaDataContainer
  ViewModel_Model_SetProcessMoviePolicy = 12,  // MovieConvertOptions
  // 13 is not used.
  Model_Model_StartHDDWatch = 14,              // std::nullptr_t
  Model_Model_StopHDDWatch = 15,               // std::nullptr_t
  Model_Model_SentMCUResponse = 16,            // MCUMsgType
  Model_Model_StartAutoUpdate = 17,            // std::nullptr_t
  Model_Model_StartMonitoringMicrophone = 18,  // std::wstring (microphone id)
  Model_Model_StopMonitoringMicrophone = 19,   // std::nullptr_t
  View_Model_SetFilterWindow = 20,             // NativeWindowHandle
  Model_View_ShowTrayIconMsg = 21,             // QString
  View_ViewModel_ControlMsg = 22,              // HidControlMsg
  Model_View_AskUserSaveDisk = 23,             // std::nullptr_t
  // The file a recording writes, for the disk watch to look after (sent
  // before Model_Model_StartHDDWatch), and the watch's reports that it was
  // deleted or moved away, or that its drive no longer answers.
  Model_Model_WatchRecordingFile = 24,         // RecordingFile
  Model_Model_RecordingFileLost = 25,          // RecordingFile
  Model_Model_RecordingDriveGone = 26,         // RecordingFile
  // Sent just before the save question (RecordComplete) of a recording of
  // which the drive took only a part: the question then says how much.
  Model_View_SetSavedShort = 27,               // RecordingSavedShort

  // Usage reports.
  Model_Model_ReportSN = 200,                  // std::string
  Model_Model_ReportDevType = 201,             // std::string
  Model_Model_ReportAndroidVersion = 202,      // std::string
  Model_Model_ReportMCUVersion = 203,          // std::string
  ViewModel_Model_ReportRecorderStart = 204,   // Property_ControlMode
  Model_Model_ReportRecordingStart = 205,      // std::nullptr_t
  View_Model_ReportCancelCountdown = 206,      // std::nullptr_t
  // Property_ControlMode, Property_StopMode, Property_RecordTime and
  // Property_FileSize collect the stop event; std::nullptr_t sends it.
  ViewModel_Model_ReportRecordingStop = 207,
  View_Model_ReportCleanDisk = 208,            // std::nullptr_t
  View_Model_ReportDiskSpaceNotice = 209,      // std::nullptr_t
  Model_Model_ReportSaveRecorded = 210,        // std::string (MB) or std::nullptr_t
  Model_Model_ReportSaveRecordPlace = 211,     // std::string (saved file)
  View_Model_ReportCancelSaveRecorded = 212,   // std::nullptr_t
  View_Model_ReportOpenRecorderFolder = 213,   // std::nullptr_t
  View_Model_ReportContinueRecord = 214,       // std::nullptr_t
  View_Model_ReportRecoverRecord = 215,        // std::nullptr_t
};

// "MvpType::<enumerator>" for log lines; "MvpType::Unknown" for a value that
// is not an id.
inline const char* MvpTypeName(MvpType type) {
  switch (type) {
    case View_Model_StartRecorder:
      return "MvpType::View_Model_StartRecorder";
    case Model_View_ShowAnimation:
      return "MvpType::Model_View_ShowAnimation";
    case Model_View_CloseAnimation:
      return "MvpType::Model_View_CloseAnimation";
    case Model_View_ShowMicrophoneSelection:
      return "MvpType::Model_View_ShowMicrophoneSelection";
    case View_Model_SetRecordOptions:
      return "MvpType::View_Model_SetRecordOptions";
    case Model_View_StartRecordingTimer:
      return "MvpType::Model_View_StartRecordingTimer";
    case Model_View_StopRecordingTimer:
      return "MvpType::Model_View_StopRecordingTimer";
    case Model_View_ShowRecorderTipWindow:
      return "MvpType::Model_View_ShowRecorderTipWindow";
    case ViewModel_Model_RequestStartRecord:
      return "MvpType::ViewModel_Model_RequestStartRecord";
    case ViewModel_Model_RequestStopRecord:
      return "MvpType::ViewModel_Model_RequestStopRecord";
    case Model_Model_CleanCrashData:
      return "MvpType::Model_Model_CleanCrashData";
    case Model_Model_SetProcessMovieData:
      return "MvpType::Model_Model_SetProcessMovieData";
    case ViewModel_Model_SetProcessMoviePolicy:
      return "MvpType::ViewModel_Model_SetProcessMoviePolicy";
    case Model_Model_StartHDDWatch:
      return "MvpType::Model_Model_StartHDDWatch";
    case Model_Model_StopHDDWatch:
      return "MvpType::Model_Model_StopHDDWatch";
    case Model_Model_SentMCUResponse:
      return "MvpType::Model_Model_SentMCUResponse";
    case Model_Model_StartAutoUpdate:
      return "MvpType::Model_Model_StartAutoUpdate";
    case Model_Model_StartMonitoringMicrophone:
      return "MvpType::Model_Model_StartMonitoringMicrophone";
    case Model_Model_StopMonitoringMicrophone:
      return "MvpType::Model_Model_StopMonitoringMicrophone";
    case View_Model_SetFilterWindow:
      return "MvpType::View_Model_SetFilterWindow";
    case Model_View_ShowTrayIconMsg:
      return "MvpType::Model_View_ShowTrayIconMsg";
    case View_ViewModel_ControlMsg:
      return "MvpType::View_ViewModel_ControlMsg";
    case Model_View_AskUserSaveDisk:
      return "MvpType::Model_View_AskUserSaveDisk";
    case Model_Model_WatchRecordingFile:
      return "MvpType::Model_Model_WatchRecordingFile";
    case Model_Model_RecordingFileLost:
      return "MvpType::Model_Model_RecordingFileLost";
    case Model_Model_RecordingDriveGone:
      return "MvpType::Model_Model_RecordingDriveGone";
    case Model_View_SetSavedShort:
      return "MvpType::Model_View_SetSavedShort";
    case Model_Model_ReportSN:
      return "MvpType::Model_Model_ReportSN";
    case Model_Model_ReportDevType:
      return "MvpType::Model_Model_ReportDevType";
    case Model_Model_ReportAndroidVersion:
      return "MvpType::Model_Model_ReportAndroidVersion";
    case Model_Model_ReportMCUVersion:
      return "MvpType::Model_Model_ReportMCUVersion";
    case ViewModel_Model_ReportRecorderStart:
      return "MvpType::ViewModel_Model_ReportRecorderStart";
    case Model_Model_ReportRecordingStart:
      return "MvpType::Model_Model_ReportRecordingStart";
    case View_Model_ReportCancelCountdown:
      return "MvpType::View_Model_ReportCancelCountdown";
    case ViewModel_Model_ReportRecordingStop:
      return "MvpType::ViewModel_Model_ReportRecordingStop";
    case View_Model_ReportCleanDisk:
      return "MvpType::View_Model_ReportCleanDisk";
    case View_Model_ReportDiskSpaceNotice:
      return "MvpType::View_Model_ReportDiskSpaceNotice";
    case Model_Model_ReportSaveRecorded:
      return "MvpType::Model_Model_ReportSaveRecorded";
    case Model_Model_ReportSaveRecordPlace:
      return "MvpType::Model_Model_ReportSaveRecordPlace";
    case View_Model_ReportCancelSaveRecorded:
      return "MvpType::View_Model_ReportCancelSaveRecorded";
    case View_Model_ReportOpenRecorderFolder:
      return "MvpType::View_Model_ReportOpenRecorderFolder";
    case View_Model_ReportContinueRecord:
      return "MvpType::View_Model_ReportContinueRecord";
    case View_Model_ReportRecoverRecord:
      return "MvpType::View_Model_ReportRecoverRecord";
  }
  return "MvpType::Unknown";
}

// States of the tip window.
enum TavixRecorderTipsStates : std::int32_t {
  CrashRecovery = 1,
  DiskSpaceLess3G = 2,
  DiskSpaceLess1G = 3,
  MicrophoneMissing = 4,
  RecordCountdown = 5,
  RecordingDiskSpaceLess3G = 6,
  RecordingDiskSpaceLess1G = 7,
  MicrophoneDisConnect = 8,
  RecordComplete = 9,
  RecordSaveComplete = 10,
  ConnectMCUFailed = 11,  // never sent
};

// State reports to the board and the remote controller; only the first four
// travel over the hub, the others are the serial protocol's own.
enum MCUMsgType : std::int32_t {
  ResponseStartRecorder = 0,
  ResponseStopRecorder = 1,
  ResponseDiskSpaceLess3G = 2,
  ResponseDiskSpaceLess1G = 3,
  ResponseRecorderTimeOver1Hour = 4,
  ResponseButtonMsg = 5,
  HeartbeatMsg = 6,
};
Q_DECLARE_METATYPE(MCUMsgType)

// Whether the board's buttons and the remote controller may act: disabled
// while one of the program's interactive windows is shown.
enum HidControlMsg : std::int32_t {
  DisableControl = 1,
  EnableControl = 2,
};

// What follows a stop.
enum StopRecorderOptions : std::int32_t {
  SaveWithoutAsking = 0,  // convert at once, no animation, no completion tip
  AskToSave = 1,          // show the tip RecordComplete
};

// Where a start or stop request came from, for the usage reports.
enum Property_ControlMode : std::int32_t {
  UIController = 0,  // tip window or timer window
  TrayMenu = 1,
  PhysicalTray = 2,  // the board's button; the remote controller and a second launch too
};

enum Property_StopMode : std::int32_t {
  ManualControl = 0,
  SystemControl = 1,  // the one-hour limit
};

struct RecordOptions {
  bool _useDefaultMic = false;
  std::wstring _micId;
  std::wstring _micName;
};

struct MicrophoneList {
  std::vector<MicrophoneDevice> _microphones;
};

struct MovieMetaDataContainer {
  // Narrow paths in the system code page of the transport-stream files
  // waiting for conversion.
  std::vector<std::string> _tsFilePaths;
  // Files an earlier run left behind (the start-up scan), not the file of a
  // recording of this run: one that cannot be converted is set aside instead
  // of coming back at every start.
  bool _leftovers = false;
};

// One recording's file as it was created; the same object travels with every
// message about that recording's file.
struct RecordingFile {
  std::shared_ptr<const platform::fs::FilePlace> _place;
};

// A recording that its drive took only a part of (it was too slow): whole
// seconds of it in its file, and recorded.
struct RecordingSavedShort {
  std::int64_t _savedSeconds = 0;
  std::int64_t _recordedSeconds = 0;
};

struct MovieConvertOptions {
  enum Policy : std::int32_t {
    DeleteFiles = 0,
    ConvertFiles = 1,
  };
  std::int32_t _policy = DeleteFiles;
  bool _showAnimation = false;
  bool _showSaveComplete = false;
};

struct Property_RecordTime {
  std::int32_t _recordTime = 0;  // seconds
};

struct Property_FileSize {
  std::string _fileSize;  // MB, printed with "%f"
};
