/*
 * Launch builds each child's environment from the run's own temporary folders and namespace.
 * Settings and logs live under the run's appData folder, and recordings live on its drive folder.
 * The log readers join every ".log" file, and WaitForLog polls them. WaitForSingleInstanceEvent
 * polls the kernel's list of unix sockets.
 */
#include "tests/support/recorder_run.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace testsupport {

// The namespace is fixed when the run is made, so every launch of one run shares the same
// single-instance names.
RecorderRun::RecorderRun() : namespace_(UniqueName("recorder")) {}

ChildProcess RecorderRun::Launch(const std::map<std::string, std::string>& extra,
                                 const std::string& errorFile) const {
  std::map<std::string, std::string> environment{{"APPDATA", appData_.path()},
                                                 {"QT_QPA_PLATFORM", "offscreen"},
                                                 {"TAVIX_SYNC_NAMESPACE", namespace_},
                                                 {"TAVIX_DRIVE_D", drive_.path()},
                                                 // A call on the recordings' drive from
                                                 // the windows' thread ends the program.
                                                 {"TAVIX_FATAL_DRIVE_CALL_ON_WINDOWS_THREAD", "1"}};
  // A copied program still needs the build's libraries, so the build folder goes on the library
  // path.
  if (!programFolder_.empty()) environment["LD_LIBRARY_PATH"] = BinaryFolder();
  // extra is applied last, so it can replace any entry above, the fatal-call switch included.
  for (const auto& [name, value] : extra) environment[name] = value;
  const std::string folder = programFolder_.empty() ? BinaryFolder() : programFolder_;
  return ChildProcess(folder + "/TavixRecorder", {}, environment, false, errorFile);
}

void RecorderRun::WriteSettings(const std::string& lines) const {
  const std::string folder = appData_.path() + "/Kovalo/TavixRecorder";
  std::filesystem::create_directories(folder);
  // Overwrites the file on each call, so only the last call's lines are kept. The section header
  // always comes first.
  std::ofstream(folder + "/TavixRecorder.ini") << "[TavixRecorder]\n" << lines;
}

std::string RecorderRun::LogFolder() const {
  return appData_.path() + "/Kovalo/TavixRecorder/logs";
}

std::string RecorderRun::TransportStreamFile() const {
  for (const auto& file : ListFiles(drive_.path())) {
    // size > 3 keeps compare within the string. The first ".ts" in ListFiles order is returned.
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".ts") == 0) return file;
  }
  return {};
}

std::string RecorderRun::Logs() const {
  std::string all;
  for (const auto& file : ListFiles(LogFolder())) {
    // Files are joined in ListFiles order, which also decides which statistics line comes last.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".log") == 0) all += ReadFile(file);
  }
  return all;
}

std::size_t RecorderRun::CountInLogs(const std::string& text) const {
  const std::string logs = Logs();
  std::size_t found = 0;
  // The search restarts one past each hit, so overlapping hits count: "aa" in "aaa" counts 2.
  for (auto at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++found;
  return found;
}

std::string RecorderRun::RecordingStatistics() const {
  const std::string logs = Logs();
  const std::size_t last = logs.rfind("recording statistics |");
  // When no newline follows, find gives npos and substr runs to the end of the logs.
  return last == std::string::npos ? std::string()
                                   : logs.substr(last, logs.find('\n', last) - last);
}

long long RecorderRun::RecordingStatistic(const std::string& name) const {
  const std::string line = RecordingStatistics();
  // name goes into the regex unescaped, so it acts as a pattern. The lazy .*? takes its first
  // match after the bar: for "recording statistics | dropped:3 lost ms:40", "lost ms" gives 40.
  const std::regex pattern("recording statistics \\|.*?" + name + ":([0-9]+)");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? std::stoll(match[1]) : -1;
}

bool RecorderRun::WaitForLog(const std::string& text, std::size_t count,
                             std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return CountInLogs(text) >= count; }, timeout);
}

bool RecorderRun::WaitForSingleInstanceEvent(std::chrono::milliseconds timeout) const {
  // The event is a listening abstract socket named after the run's namespace.
  const std::string name = "@tavix-event/" + namespace_ + "/";
  // /proc/net/unix lists abstract socket names with a leading '@', so a substring match on the
  // namespaced name finds the listener. This only works on Linux.
  return WaitUntil([&] { return ReadFile("/proc/net/unix").find(name) != std::string::npos; },
                   timeout);
}

}  // namespace testsupport
