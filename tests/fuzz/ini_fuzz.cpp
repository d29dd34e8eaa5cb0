// INI files as they come from disk: any content is read without harm, and
// what is written or deleted afterwards reads back that way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini/profile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace ini = platform::ini;

namespace {

const char kAbsent[] = "<absent from the file>";

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The names before '=' on the file's lines: the keys a reader may ask for.
// Names a write could not give back (a comment, a section header, a line
// break) are left out.
std::vector<std::string> KeyNames(const std::string& content) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (start < content.size() && keys.size() < 4) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      const std::string name = Trim(line.substr(0, eq));
      if (!name.empty() && name[0] != ';' && name[0] != '[' &&
          name.find('\r') == std::string::npos) {
        keys.push_back(name);
      }
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  static const fuzzing::ScratchFile scratch("fuzz.ini");
  const std::string& file = scratch.path();
  scratch.Write(content);

  std::vector<std::string> sections = ini::GetSectionNames(file);
  if (sections.size() > 3) sections.resize(3);
  const std::vector<std::string> keys = KeyNames(content);
  for (const std::string& section : sections) {
    for (const std::string& key : keys) {
      ini::GetString(file, section, key, kAbsent, 1 + size % 64);
      if (ini::WriteString(file, section, key, "fuzz")) {
        FUZZ_CHECK(ini::GetString(file, section, key, kAbsent, 64) == "fuzz");
      }
      if (ini::DeleteKey(file, section, key)) {
        FUZZ_CHECK(ini::GetString(file, section, key, kAbsent, 64) == kAbsent);
      }
    }
  }
  return 0;
}
