#include "saving/RecordingStatusRecord.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "hub/AnswerInTime.h"
#include "hub/MvpType.h"
#include "muxer/TsFileHead.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "settings/Tools.h"

RecordingStatusRecord::RecordingStatusRecord(std::shared_ptr<MvpManager> mvpManager,
                                             RecordingStatusRecordOptions options)
    : _mvpManager(std::move(mvpManager)), _options(options) {}

void RecordingStatusRecord::Start() {
  _mvpManager->_presenter->Subscribe(Model_Model_CleanCrashData,
                                     [this](mvp::any value) { OnMVPCleanCrashData(value); });
}

bool RecordingStatusRecord::IsRecordingFileName(const std::string& fileName) {
  return IsRecordingName(fileName, kTsExtension);
}

bool RecordingStatusRecord::IsConversionTemporaryName(const std::string& fileName) {
  return IsRecordingName(fileName, kConversionTemporaryExtension);
}

void RecordingStatusRecord::RemoveConversionTemporary(
    const std::filesystem::directory_entry& entry, const std::string& path) {
  // Only a file of our own making: a link by that name, or a folder, is
  // somebody else's and stays.
  std::error_code error;
  if (!std::filesystem::is_regular_file(entry.symlink_status(error)) || error) return;
  // A conversion cut off leaves its recording beside it; a browser or a file
  // manager writes the same name while it downloads or copies an MP4 here.
  const std::string name = entry.path().filename().string();
  const std::string tsName =
      name.substr(0, name.size() - std::string(kConversionTemporaryExtension).size()) + kTsExtension;
  if (!std::filesystem::is_regular_file(
          std::filesystem::symlink_status(entry.path().parent_path() / tsName, error))) {
    TLOG(1) << "no recording beside it, so not an unfinished MP4 of ours; it stays: " << path;
    return;
  }
  const bool removed = platform::fs::RemoveFile(path);
  TLOG(2) << "the unfinished MP4 of a conversion that was cut off is removed: " << path
          << " | return:" << removed;
}

std::optional<std::vector<std::string>> RecordingStatusRecord::LeftoversIn(
    const std::string& folder) {
  const auto native = platform::fs::ToNativePath(folder);
  std::error_code error;
  if (folder.empty() || !native || !std::filesystem::is_directory(*native, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return std::nullopt;
  }

  std::vector<std::string> leftovers;
  std::filesystem::directory_iterator entries(*native, error);
  if (error) {
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return std::nullopt;
  }
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    std::string path;
    platform::fs::JoinPath(folder, name, &path);
    if (IsConversionTemporaryName(name)) {
      RemoveConversionTemporary(*entries, path);
      continue;
    }
    std::error_code statusError;
    const auto status = entries->status(statusError);
    if (statusError) {
      TLOG(3) << "尝试判断文件：" << path << "时发生错误"
              << " | Error_code:" << statusError.value()
              << " | Error_msg:" << statusError.message();
      continue;
    }
    if (!std::filesystem::is_regular_file(status) || !IsRecordingFileName(name)) continue;
    // An empty or foreign file could never be converted and is not offered
    // at every start.
    if (!CouldBeTransportStream(entries->path().string())) {
      TLOG(2) << "not a transport stream, not offered:" << path;
      continue;
    }
    leftovers.push_back(path);
  }
  if (error) {
    TLOG(3) << "尝试判断文件：" << folder << "时发生错误"
            << " | Error_code:" << error.value() << " | Error_msg:" << error.message();
  }
  return leftovers;
}

void RecordingStatusRecord::OnMVPCleanCrashData(mvp::any /*value*/) {
  using Listing = std::optional<std::vector<std::string>>;
  // Every folder is looked at on a thread of its own, all at once: a drive
  // that does not answer costs the start the bound once, whatever else waits.
  const auto deadline = std::chrono::steady_clock::now() + _options.answerWait;
  PendingAnswer<Listing> recordings([] { return LeftoversIn(GetRecorderFolderA()); });
  std::vector<std::pair<std::string, PendingAnswer<Listing>>> failedDrives;
  for (const std::string& folder : ReadFailedDriveFoldersFromIni()) {
    failedDrives.emplace_back(folder, PendingAnswer<Listing>([folder] { return LeftoversIn(folder); }));
  }

  MovieMetaDataContainer leftovers;
  leftovers._leftovers = true;
  auto offer = [&leftovers](const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      // A failed drive's folder may be the recordings folder again.
      if (std::find(leftovers._tsFilePaths.begin(), leftovers._tsFilePaths.end(), path) ==
          leftovers._tsFilePaths.end()) {
        leftovers._tsFilePaths.push_back(path);
      }
    }
  };
  const std::optional<Listing> inRecordings = recordings.WaitUntil(deadline);
  if (!inRecordings) {
    TLOG(2) << "the recordings folder does not answer; its recordings are looked for at the next "
               "start";
  } else if (*inRecordings) {
    offer(**inRecordings);
  }
  for (auto& [folder, look] : failedDrives) {
    const std::optional<Listing> listing = look.WaitUntil(deadline);
    if (!listing) {
      TLOG(2) << "the folder of a failed drive does not answer; it is looked at again at the next "
                 "start: "
              << folder;
    } else if (!*listing) {
      TLOG(1) << "the folder of a failed drive is not there; it is looked at again at the next "
                 "start: "
              << folder;
    } else if ((*listing)->empty()) {
      RemoveFailedDriveFolderFromIni(folder);
    } else {
      TLOG(1) << "recordings found in the folder of a failed drive: " << folder
              << " | files:" << (*listing)->size();
      offer(**listing);
    }
  }

  if (leftovers._tsFilePaths.empty()) return;
  _mvpManager->_presenter->Emit(Model_Model_SetProcessMovieData, mvp::any(leftovers));
  TLOG(1)
      << "Emit:MvpType::Model_Model_SetProcessMovieData | argument:struct MovieMetaDataContainer";
  _mvpManager->_presenter->Emit(Model_View_ShowRecorderTipWindow, mvp::any(CrashRecovery));
  TLOG(1) << "Emit:MvpType::Model_View_ShowRecorderTipWindow | "
             "argument:TavixRecorderTipsStates::CrashRecovery";
}
