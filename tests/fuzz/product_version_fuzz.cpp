// The product version read from an installer the update service names: the
// ELF head, the section table and the version section. Any file is read
// without harm, within the file, and gives either nothing or four numbers.
//
// Input: the file's content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/installer/product_version.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

// "a.b.c.d", each a number of one to five digits up to 65535.
bool IsFourNumbers(const std::string& text) {
  int numbers = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('.', at);
    if (end == std::string::npos) end = text.size();
    const std::string number = text.substr(at, end - at);
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(number) > 65535)
      return false;
    ++numbers;
    at = end + 1;
  }
  return numbers == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzzing::ScratchFile scratch("setup.exe");
  scratch.Write(std::string(reinterpret_cast<const char*>(data), size));
  const std::string version = platform::installer::ProductVersion(scratch.path());
  FUZZ_CHECK(version.empty() || IsFourNumbers(version));
  return 0;
}
