#include "saving/RecordingStatusRecord.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "hub/RecordingsDrive.h"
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

struct RecordingStatusRecord::Found {
  std::optional<std::vector<std::string>> leftovers;
  // Unfinished MP4s of ours, to be removed.
  std::vector<std::string> conversionTemporaries;
};

namespace {

// Only a file of our own making: a link by that name, or a folder, is
// somebody else's and stays. A conversion cut off leaves its recording
// beside it; a browser or a file manager writes the same name while it
// downloads or copies an MP4 here.
bool IsOurConversionTemporary(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) || error) {
    return false;
  }
  const std::string name = path.filename().string();
  const std::string tsName =
      name.substr(0, name.size() - std::string(kConversionTemporaryExtension).size()) + kTsExtension;
  return std::filesystem::is_regular_file(
      std::filesystem::symlink_status(path.parent_path() / tsName, error));
}

}  // namespace

void RecordingStatusRecord::RemoveConversionTemporaries(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // Looked at again: the folder may have changed since it was listed.
    const auto native = platform::fs::ToNativePath(path);
    if (!native || !IsOurConversionTemporary(*native)) continue;
    const bool removed = platform::fs::RemoveFile(path);
    TLOG(2) << "the unfinished MP4 of a conversion that was cut off is removed: " << path
            << " | return:" << removed;
  }
}

RecordingStatusRecord::Found RecordingStatusRecord::LookInto(const std::string& folder) {
  Found found;
  const auto native = platform::fs::ToNativePath(folder);
  std::error_code error;
  if (folder.empty() || !native || !std::filesystem::is_directory(*native, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return found;
  }

  std::vector<std::string> leftovers;
  std::filesystem::directory_iterator entries(*native, error);
  if (error) {
    TLOG(2) << "期望读取的文件夹:" << folder << "不存在 | Error_code:" << error.value()
            << " | Error_msg:" << error.message();
    return found;
  }
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    std::string path;
    platform::fs::JoinPath(folder, name, &path);
    if (IsConversionTemporaryName(name)) {
      if (IsOurConversionTemporary(entries->path())) {
        found.conversionTemporaries.push_back(path);
      } else {
        TLOG(1) << "no recording beside it, so not an unfinished MP4 of ours; it stays: " << path;
      }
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
  found.leftovers = std::move(leftovers);
  return found;
}

std::optional<std::optional<std::vector<std::string>>> RecordingStatusRecord::Search(
    const std::string& folder, platform::clock::Clock::TimePoint deadline,
    bool theRecordingsFolder) const {
  RecordingsDrive& drive = _options.drive ? *_options.drive : RecordingsDrive::Instance();
  platform::clock::Clock* clock =
      _options.clock ? _options.clock : &platform::clock::SteadyClock();
  const auto pastTheBound = [clock, deadline] { return clock->Now() >= deadline; };
  // The drive's native path, so that a folder of no drive here is asked of
  // no drive's thread but its own.
  const std::string onDrive = platform::fs::ToNativePath(folder).value_or(folder);
  auto listing =
      drive.Call<Found>(
          onDrive, "the leftover search",
          [folder, theRecordingsFolder] {
            // The recordings folder is made when missing, as every look at
            // it does, on the drive's thread.
            if (theRecordingsFolder) GetRecorderFolderA();
            return LookInto(folder);
          },
          pastTheBound);
  if (!listing) return std::nullopt;
  Found& found = *listing.value;
  // A separate call, given up with the search: a drive that answers the
  // listing only after the bound never has these made.
  if (!found.conversionTemporaries.empty() &&
      !drive.Call<bool>(
          onDrive, "remove unfinished MP4s",
          [paths = found.conversionTemporaries] {
            RemoveConversionTemporaries(paths);
            return true;
          },
          pastTheBound)) {
    TLOG(2) << "the unfinished MP4s are removed at the next start: " << folder;
  }
  return std::move(found.leftovers);
}

void RecordingStatusRecord::OnMVPCleanCrashData(mvp::any /*value*/) {
  using Listing = std::optional<std::vector<std::string>>;
  // Every folder is looked at all at once, each by a waiter of its own: a
  // drive that does not answer costs the start the bound once, whatever
  // else waits. The waiters only wait; the drives' owner makes the calls.
  platform::clock::Clock* clock =
      _options.clock ? _options.clock : &platform::clock::SteadyClock();
  const auto deadline = clock->Now() + _options.answerWait;
  // Named without a look at its drive: this is the windows' thread.
  std::vector<std::string> folders{GetConfiguredRecorderFolderA()};
  for (const std::string& folder : ReadFailedDriveFoldersFromIni()) folders.push_back(folder);
  std::vector<std::optional<Listing>> answers(folders.size());
  {
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      waiters.emplace_back([this, &folders, &answers, i, deadline] {
        answers[i] = Search(folders[i], deadline, i == 0);
      });
    }
    for (auto& waiter : waiters) waiter.join();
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
  const std::optional<Listing>& inRecordings = answers[0];
  if (!inRecordings) {
    TLOG(2) << "the recordings folder does not answer; its recordings are looked for at the next "
               "start";
  } else if (*inRecordings) {
    offer(**inRecordings);
  }
  for (std::size_t i = 1; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    const std::optional<Listing>& listing = answers[i];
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
