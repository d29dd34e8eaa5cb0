// INI files as they come from disk: any content is read without harm, and
// what is written or deleted afterwards reads back that way.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini/profile.h"
#include "tests/fuzz/fuzz_check.h"

namespace ini = platform::ini;

namespace {

const char kAbsent[] = "<absent from the file>";

// One file for the whole run, in a folder of its own on a memory file
// system where there is one: every write is flushed to its disk.
class ScratchFile {
 public:
  ScratchFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    pattern += "/ini_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    folder_ = pattern;
    file_ = folder_ + "/fuzz.ini";
  }
  ~ScratchFile() {
    std::remove(file_.c_str());
    rmdir(folder_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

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
  static const ScratchFile scratch;
  const std::string& file = scratch.path();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;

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
