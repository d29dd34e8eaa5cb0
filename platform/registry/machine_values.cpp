/*
 * Answers two registry-style machine values from Linux files: the processor name from
 * /proc/cpuinfo and the system's name from /etc/os-release. SystemMachineValue picks the file and
 * a parsing function by key and value name. TextFromFile then reads the file and turns a non-empty
 * field into a string Value.
 */
#include "platform/registry/machine_values.h"

#include <strings.h>

#include <sstream>

#include "platform/fs/paths.h"

namespace platform::registry {
namespace {

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Strips spaces, tabs and CRs at both ends; text made only of these gives an empty string.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::optional<Value> TextFromFile(const char* path,
                                  std::string (*field)(const std::string&, const std::string&),
                                  const char* fieldName) {
  std::string content;
  // The read is bounded by fs::kSystemFileMaxBytes, and an unreadable file gives no value.
  if (!fs::ReadWholeFile(path, &content, fs::kSystemFileMaxBytes)) return std::nullopt;
  const std::string text = field(content, fieldName);
  // An empty field counts as missing.
  if (text.empty()) return std::nullopt;
  Value value;
  value.type = ValueType::String;
  value.text = text;
  return value;
}

}  // namespace

std::string CpuInfoField(const std::string& cpuinfo, const std::string& field) {
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The key is trimmed before the comparison, so "model name\t: X" yields "X". The first
    // matching line wins, which is that of the first processor listed.
    if (Trimmed(line.substr(0, colon)) == field) return Trimmed(line.substr(colon + 1));
  }
  return {};
}

std::string OsReleaseField(const std::string& osRelease, const std::string& field) {
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    // The key must match exactly; nothing is trimmed before the '='.
    if (eq == std::string::npos || line.substr(0, eq) != field) continue;
    std::string value = Trimmed(line.substr(eq + 1));
    // One pair of matching quotes is removed: PRETTY_NAME="Example OS" gives Example OS, while a
    // value like '"x' keeps its quotes.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

std::optional<Value> SystemMachineValue(const std::string& normalKey, const std::string& name) {
  // Key and value name both compare without case; any other pair gives nullopt.
  if (SameText(normalKey, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0") &&
      SameText(name, "ProcessorNameString")) {
    return TextFromFile("/proc/cpuinfo", CpuInfoField, "model name");
  }
  if (SameText(normalKey, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion") &&
      SameText(name, "ProductName")) {
    return TextFromFile("/etc/os-release", OsReleaseField, "PRETTY_NAME");
  }
  return std::nullopt;
}

}  // namespace platform::registry
