#include "app/WindowsThreadDriveCheck.h"

#include <optional>
#include <string>
#include <vector>

#include "hub/RecordingsDrive.h"
#include "platform/fs/drive_call_check.h"
#include "platform/fs/paths.h"
#include "settings/Paths.h"
#include "settings/ProfileSettings.h"

namespace {

bool LiesIn(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Set while a check reads the settings: that reading may itself write the
// settings' file (a default put back), whose calls are not checked again; a
// check from inside it would wait for the settings' own lock.
thread_local bool tChecking = false;

// The settings' own folder, never the recordings' drive: calls there are
// not checked, so that reading the settings for a check never waits for a
// write of them under way on the same thread.
std::string& SettingsFolder() {
  static std::string folder;
  return folder;
}

void CheckCall(const std::string& nativePath, const char* what) {
  const RecordingsDrive& owner = RecordingsDrive::Instance();
  if (tChecking || !owner.OnForbiddenThread()) return;
  if (LiesIn(nativePath, SettingsFolder())) return;
  struct Checking {
    Checking() { tChecking = true; }
    ~Checking() { tChecking = false; }
  } checking;
  // Read afresh: the user may choose another folder at any time, and a
  // drive that failed stays remembered until what it kept is offered. The
  // settings lie elsewhere, and this reading is not checked again.
  std::vector<std::string> folders = ReadFailedDriveFoldersFromIni();
  folders.push_back(GetConfiguredRecorderFolderA());
  for (const std::string& folder : folders) {
    const std::optional<std::string> native = platform::fs::ToNativePath(folder);
    if (native && LiesIn(nativePath, *native)) {
      owner.ReportForbiddenCall(std::string(what) + " | path:" + nativePath);
      return;
    }
  }
}

}  // namespace

void CatchDriveCallsOnTheWindowsThread() {
  // The settings are read once first: what that reading sets up on its way
  // (the settings' own folders, kept for the run) is made before any check
  // can ask for it from inside its own making.
  GetConfiguredRecorderFolderA();
  SettingsFolder() =
      platform::fs::ToNativePath(platform::fs::ParentPath(GetIniFilePath())).value_or("");
  platform::fs::SetDriveCallCheck(&CheckCall);
}
