// A path -> text table of the installer simulation, safe across threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform::installer {

// One mutex guards the map in every member, so any thread may use it; keys are exact path strings,
// compared case-sensitively.
class SimulatedTable {
 public:
  void Set(const std::string& path, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value.empty()) entries_.erase(path);
    else entries_[path] = value;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }
  std::optional<std::string> Find(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(path);
    if (found == entries_.end()) return std::nullopt;
    // Returns a copy, so the value stays valid after the lock is released.
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace platform::installer
