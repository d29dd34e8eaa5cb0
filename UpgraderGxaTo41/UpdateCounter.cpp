/*
 * Keeps the dialog mode's run count and success flag in [Settings] of the counter INI.
 * AdmitDialogRun reads both through ReadProfileInt and refuses when either limit is reached;
 * otherwise it writes the count plus one through WriteCounterValue. With an empty INI path, reads
 * give 0 and writes do nothing.
 */
#include "UpgraderGxaTo41/UpdateCounter.h"

#include <cstdlib>

#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/log/logging.h"

int ReadProfileInt(const std::string& file, const std::string& section, const std::string& key) {
  if (file.empty()) return 0;
  const std::string value = platform::ini::GetString(file, section, key, "", 64);
  // strtol reads leading digits only, so "3x" gives 3 and an absent value ("") gives 0.
  return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
}

void WriteCounterValue(const std::string& counterIni, const std::string& key, int value) {
  if (counterIni.empty()) return;
  std::error_code error;
  platform::fs::CreateDirectories(platform::fs::ParentPath(counterIni), &error);
  platform::ini::WriteString(counterIni, "Settings", key, std::to_string(value));
}

bool AdmitDialogRun(const std::string& counterIni) {
  const int count = ReadProfileInt(counterIni, "Settings", "UpdateCounts");
  const int success = ReadProfileInt(counterIni, "Settings", "UpdateSuccess");
  // After the unsigned cast, a negative count is refused like 5 or more, so counts 0 to 4 pass:
  // five runs.
  if (static_cast<unsigned>(count) > 4 || success == 1) {
    TLOG(1) << "UpdateCounts:" << count << " or  UpdateSuccess ,  exit() !";
    return false;
  }
  WriteCounterValue(counterIni, "UpdateCounts", count + 1);
  TLOG(1) << "UpdateCounts:" << count + 1;
  return true;
}
