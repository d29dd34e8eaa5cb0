// A child program's output, searched for its last "result=" line: any
// output is read without harm, and a result line written after it is the one
// found.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/process/result_line.h"
#include "tests/fuzz/fuzz_check.h"

namespace process = platform::process;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  if (const auto found = process::LastResultLine(output)) {
    FUZZ_CHECK(process::LastResultLine(process::FormatResultLine(*found)) == *found);
    const int status = process::ExitStatusOf(*found);
    FUZZ_CHECK(status >= 0 && status <= 255);
  }
  std::int32_t appended = 0;
  std::memcpy(&appended, data, size < sizeof appended ? size : sizeof appended);
  FUZZ_CHECK(process::LastResultLine(output + "\n" + process::FormatResultLine(appended)) ==
             appended);
  return 0;
}
