// INI files as they come from disk: any content is read without harm, and
// what is written or deleted afterwards reads back that way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini/profile.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/ini_names.h"
#include "tests/fuzz/scratch_file.h"

namespace ini = platform::ini;

namespace {

const char kAbsent[] = "<absent from the file>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  static const fuzzing::ScratchFile scratch("fuzz.ini");
  const std::string& file = scratch.path();
  scratch.Write(content);

  std::vector<std::string> sections = ini::GetSectionNames(file);
  if (sections.size() > 3) sections.resize(3);
  const std::vector<std::string> keys = fuzzing::KeyNames(content);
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
