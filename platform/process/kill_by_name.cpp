/*
 * Finds a user's processes through /proc, either by the base name of their program file or by the
 * folder that file lives in, and kills those matching a name. Every search goes through
 * ForEachProcessOf, which keeps numeric /proc entries of the given real user and skips the calling
 * process. KillProcessesByName sends SIGKILL, then polls HasEnded until each signalled process is
 * gone or the wait runs out.
 */
#include "platform/process/kill_by_name.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace platform::process {
namespace {

std::string BaseName(const std::string& path) {
  // Both separators count, so a backslash path also yields its last component.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program file of the process as the kernel names it (absolute, links
// resolved); empty when it cannot be read.
std::string ExecutablePath(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char target[4096];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return {};
  std::string path(target, static_cast<std::size_t>(length));
  // The kernel appends this marker when a running program's file was removed or replaced;
  // stripping it lets such a process still match by name.
  static const std::string kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// The real user of the process, from the "Uid:" line of its status.
std::optional<uid_t> RealUser(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    char* end = nullptr;
    // The first number after "Uid:" is the real user; strtoul skips the whitespace before it, and
    // a line with no number gives nothing.
    const unsigned long user = std::strtoul(line.c_str() + 4, &end, 10);
    if (end == line.c_str() + 4) return std::nullopt;
    return static_cast<uid_t>(user);
  }
  return std::nullopt;
}

// Calls take(pid) for every process of the user other than this one.
void ForEachProcessOf(uid_t user, const std::function<void(pid_t)>& take) {
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long value = std::strtol(entry->d_name, &end, 10);
    // Entries that are not whole positive numbers, such as "self", are skipped.
    if (end == entry->d_name || *end != '\0' || value <= 0) continue;
    const auto pid = static_cast<pid_t>(value);
    // A process that ended after readdir has no status, so it gives nothing and is never passed
    // on.
    if (pid != self && RealUser(pid) == user) take(pid);
  }
  closedir(proc);
}

bool NameMatches(const std::string& candidate, const std::string& wanted,
                 const std::string& wantedWithoutExe) {
  if (candidate.empty()) return false;
  // Example: wanted "tool.exe" also accepts a program file named "tool". An empty candidate, from
  // a link that cannot be read, never matches.
  return candidate == wanted || (!wantedWithoutExe.empty() && candidate == wantedWithoutExe);
}

// A process that no longer exists, or only waits to be reaped.
bool HasEnded(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return true;
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The state follows the parenthesised command, which may itself hold ')'.
  const auto close = stat.rfind(')');
  // Example: in "42 (a) b) Z 1" the last ')' is found, and the state two characters later is 'Z'.
  // Text too short to hold a state counts as ended.
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

std::vector<pid_t> FindProcessesByName(const std::string& imageName) {
  return FindProcessesByName(imageName, getuid());
}

std::vector<pid_t> FindProcessesByName(const std::string& imageName, uid_t user) {
  std::vector<pid_t> found;
  // An empty name matches nothing rather than every process.
  if (imageName.empty()) return found;
  std::string withoutExe;
  if (imageName.size() > 4 && imageName.compare(imageName.size() - 4, 4, ".exe") == 0) {
    withoutExe = imageName.substr(0, imageName.size() - 4);
  }
  ForEachProcessOf(user, [&](pid_t pid) {
    if (NameMatches(BaseName(ExecutablePath(pid)), imageName, withoutExe)) found.push_back(pid);
  });
  return found;
}

std::vector<pid_t> FindProcessesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  char* resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) return found;
  // The trailing slash keeps "/opt/app" from matching "/opt/apps/x"; the root already ends in one.
  // A program file that cannot be read gives an empty path, which never matches this prefix.
  const std::string inside = std::string(resolved) + (std::string(resolved) == "/" ? "" : "/");
  std::free(resolved);
  ForEachProcessOf(getuid(), [&](pid_t pid) {
    if (ExecutablePath(pid).compare(0, inside.size(), inside) == 0) found.push_back(pid);
  });
  return found;
}

int KillProcessesByName(const std::string& imageName, std::chrono::milliseconds wait) {
  std::vector<pid_t> signalled;
  for (const pid_t pid : FindProcessesByName(imageName)) {
    // Only processes that accepted the signal are waited on and counted, so the result can be
    // lower than the number found.
    if (kill(pid, SIGKILL) == 0) signalled.push_back(pid);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    bool allEnded = true;
    for (const pid_t pid : signalled) allEnded = allEnded && HasEnded(pid);
    // With nothing signalled the loop ends at once, and a zero wait checks once and stops. The
    // count returned includes processes still alive at the deadline.
    if (allEnded || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return static_cast<int>(signalled.size());
}

}  // namespace platform::process
