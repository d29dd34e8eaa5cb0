// The check, at start, of a file left in the recordings folder: is its name
// one the recorder gives, and could its content be a transport stream. Any
// name and content are judged without harm, and as the rules say.
//
// Input: the file name, a line break, the file's content.
#include <cstddef>
#include <cstdint>
#include <string>

#include "muxer/TsFileHead.h"
#include "saving/RecordingStatusRecord.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string name = input.substr(0, lineEnd);
  const std::string content = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);

  if (RecordingStatusRecord::IsRecordingFileName(name)) {
    FUZZ_CHECK(name.size() == 36 && name.compare(0, 14, "TavixRecorder_") == 0 &&
               name.compare(33, 3, ".ts") == 0);
  }

  static const fuzzing::ScratchFile scratch("leftover.ts");
  scratch.Write(content);
  const bool couldBe = CouldBeTransportStream(scratch.path());
  const bool threeSyncBytes = content.size() >= 3 * 188 && content[0] == 0x47 &&
                              content[188] == 0x47 && content[376] == 0x47;
  FUZZ_CHECK(couldBe == threeSyncBytes);
  return 0;
}
