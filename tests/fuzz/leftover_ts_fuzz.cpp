// The check, at start, of a file left in the recordings folder: is its name
// one the recorder gives (a recording's TS, or the unfinished MP4 of a
// conversion), and could its content be a transport stream; and how many
// seconds a recording's file holds, read from its time stamps. Any name and
// content are judged without harm, and as the rules say.
//
// Input: the file name, a line break, the file's content.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "muxer/TsFileHead.h"
#include "saving/RecordingStatusRecord.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

// The prefix, 19 characters of time, an optional number from 2 on ("_2",
// never "_1" or "_02"), the extension.
bool HasRecordingShape(const std::string& name, const std::string& extension) {
  constexpr std::size_t kStem = 33;
  if (name.size() < kStem + extension.size() || name.compare(0, 14, "TavixRecorder_") != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return false;
  }
  const std::string number = name.substr(kStem, name.size() - kStem - extension.size());
  if (number.empty()) return true;
  if (number.size() < 2 || number[0] != '_' || number[1] == '0' || number == "_1") return false;
  return number.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string name = input.substr(0, lineEnd);
  const std::string content = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);

  FUZZ_CHECK(!RecordingStatusRecord::IsRecordingFileName(name) || HasRecordingShape(name, ".ts"));
  FUZZ_CHECK(!RecordingStatusRecord::IsConversionTemporaryName(name) ||
             HasRecordingShape(name, ".mp4.part"));

  static const fuzzing::ScratchFile scratch("leftover.ts");
  scratch.Write(content);
  const bool couldBe = CouldBeTransportStream(scratch.path());
  const bool threeSyncBytes = content.size() >= 3 * 188 && content[0] == 0x47 &&
                              content[188] == 0x47 && content[376] == 0x47;
  FUZZ_CHECK(couldBe == threeSyncBytes);

  // Time stamps are only read from whole packets that start with the sync
  // byte; 33 bits of 90 kHz ticks are under 26.6 hours.
  const std::optional<double> seconds = ReadTsFileSeconds(scratch.path());
  FUZZ_CHECK(!seconds || (content.size() >= 188 && content.find('\x47') != std::string::npos));
  FUZZ_CHECK(!seconds || (*seconds >= 0.0 && *seconds < 26.6 * 3600));
  return 0;
}
