/*
 * Checks a file name against the recorder's naming scheme, character by character, with a digit
 * wherever the pattern holds a zero.
 */
#include "settings/RecordingFileNames.h"

#include <cctype>

#include "platform/fs/new_file.h"

bool IsRecordingName(const std::string& fileName, const std::string& extension) {
  if (fileName.size() < extension.size() ||
      fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0) {
    return false;
  }
  const std::string stem = fileName.substr(0, fileName.size() - extension.size());
  static const std::string kPattern = std::string(kRecordingNamePrefix) + "0000-00-00_00-00-00";
  const std::string base = platform::fs::SplitNumberedStem(stem).base;
  if (base.size() != kPattern.size()) return false;
  // Example: a name with a letter where the pattern has 0, or with one character more, fails.
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const char c = base[i];
    // Each '0' accepts any decimal digit, and no range is checked: month 13 passes.
    if (kPattern[i] == '0') {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    } else if (c != kPattern[i]) {
      return false;
    }
  }
  return true;
}
