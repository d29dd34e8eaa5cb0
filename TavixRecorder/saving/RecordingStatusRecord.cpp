#include "saving/RecordingStatusRecord.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "hub/MvpType.h"
#include "muxer/TsFileHead.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "settings/Tools.h"

RecordingStatusRecord::RecordingStatusRecord(std::shared_ptr<MvpManager> mvpManager)
    : _mvpManager(std::move(mvpManager)) {}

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

void RecordingStatusRecord::OnMVPCleanCrashData(mvp::any /*value*/) {
  const std::string folder = GetRecorderFolderA();
  const auto native = platform::fs::ToNativePath(folder);
  std::error_code error;
  if (folder.empty() || !native || !std::filesystem::is_directory(*native, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return;
  }

  MovieMetaDataContainer leftovers;
  leftovers._leftovers = true;
  std::filesystem::directory_iterator entries(*native, error);
  if (error) {
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return;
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
    leftovers._tsFilePaths.push_back(path);
  }
  if (error) {
    TLOG(3) << "尝试判断文件：" << folder << "时发生错误"
            << " | Error_code:" << error.value() << " | Error_msg:" << error.message();
  }

  if (leftovers._tsFilePaths.empty()) return;
  _mvpManager->_presenter->Emit(Model_Model_SetProcessMovieData, mvp::any(leftovers));
  TLOG(1)
      << "Emit:MvpType::Model_Model_SetProcessMovieData | argument:struct MovieMetaDataContainer";
  _mvpManager->_presenter->Emit(Model_View_ShowRecorderTipWindow, mvp::any(CrashRecovery));
  TLOG(1) << "Emit:MvpType::Model_View_ShowRecorderTipWindow | "
             "argument:TavixRecorderTipsStates::CrashRecovery";
}
