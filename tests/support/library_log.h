// The log lines a library hands to its log callback, collected for a test:
//   SetMixtaVideoProcessingLogCallback(&testsupport::LibraryLog::Callback);
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

struct LoggedLine {
  std::string file;
  int line;
  std::string function;
  int level;
  std::string text;
};

class LibraryLog {
 public:
  // Lives as long as the process: a library's threads may still log while the
  // program's statics are destroyed at its end.
  static LibraryLog& Instance() {
    static LibraryLog* const log = new LibraryLog;
    return *log;
  }
  static void Callback(const char* file, int line, const char* function, int level,
                       const char* message) {
    auto& log = Instance();
    std::lock_guard<std::mutex> lock(log.mutex_);
    log.lines_.push_back({file, line, function, level, message});
  }
  std::vector<LoggedLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Contains(const std::string& text) {
    for (const auto& line : Lines()) {
      if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int Count(const std::string& text) {
    int count = 0;
    for (const auto& line : Lines()) count += line.text.find(text) != std::string::npos;
    return count;
  }
  bool WaitFor(const std::string& text) {
    return WaitUntil([&] { return Contains(text); }, std::chrono::seconds(5));
  }
  int CountAtLevel(int level) {
    int count = 0;
    for (const auto& line : Lines()) count += line.level == level;
    return count;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

}  // namespace testsupport
