#include "platform/fs/drive_call_check.h"

#include <atomic>

namespace platform::fs {
namespace {
std::atomic<DriveCallCheck> g_check{nullptr};
}  // namespace

void SetDriveCallCheck(DriveCallCheck check) { g_check = check; }

void detail::CheckDriveCall(const std::string& nativePath, const char* what) {
  // The check may itself call these helpers (to read the settings): not
  // checked again on the way.
  thread_local bool checking = false;
  const DriveCallCheck check = g_check.load();
  if (check == nullptr || checking) return;
  checking = true;
  check(nativePath, what);
  checking = false;
}

}  // namespace platform::fs
