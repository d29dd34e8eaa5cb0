// The names an INI file of any content offers to a reader.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fuzzing {

inline std::string TrimBlanks(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The names before '=' on the file's first lines: the keys a reader may ask
// for. Names a write could not give back (a comment, a section header, a
// line break) are left out.
inline std::vector<std::string> KeyNames(const std::string& content, std::size_t most = 4) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < content.size() && keys.size() < most) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string name = TrimBlanks(line.substr(0, eq));
      if (!name.empty() && name[0] != ';' && name[0] != '[' &&
          name.find('\r') == std::string::npos) {
        keys.push_back(name);
      }
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace fuzzing
