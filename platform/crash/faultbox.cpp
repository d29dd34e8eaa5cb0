/*
 * Fills and reads the UTF-16 fields of the crash record and routes InitSDK either to the recording
 * simulation or to the Linux signal handler. The wide path is converted to the system code page
 * and then to a native path before the handler gets it.
 */
#include "platform/crash/faultbox.h"

#include <atomic>

#include "platform/crash/backends.h"
#include "platform/fs/paths.h"
#include "platform/text/code_page.h"

namespace platform::crash {
namespace {

std::atomic<bool> simulated{false};

}  // namespace

void UseSimulatedCrashReports(bool value) { simulated = value; }

bool CopyToField(char16_t* field, std::size_t capacity, const wchar_t* text) {
  if (capacity == 0) return false;
  std::size_t used = 0;
  bool complete = true;
  for (; text && *text; ++text) {
    const auto code = static_cast<char32_t>(*text);
    const std::size_t units = code > 0xFFFF ? 2 : 1;
    // One unit is kept for the terminator: with capacity 4 and text "ab" plus one character beyond
    // the BMP, the pair would need units 2 and 3, so the copy stops at "ab" and returns false.
    if (used + units > capacity - 1) {
      complete = false;
      break;
    }
    if (units == 2) {
      // For U+1F600, 0x1F600 - 0x10000 = 0xF600 gives 0xD800 + 0x3D = 0xD83D, and 0xDC00 + 0x200 =
      // 0xDE00.
      field[used++] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      field[used++] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      field[used++] = static_cast<char16_t>(code);
    }
  }
  field[used] = u'\0';
  return complete;
}

std::wstring FieldText(const char16_t* field, std::size_t capacity) {
  std::wstring text;
  for (std::size_t i = 0; i < capacity && field[i] != u'\0'; ++i) {
    const char32_t unit = field[i];
    // A high surrogate in the last unit, or one not followed by a low surrogate, falls through to
    // the replacement character, as does a lone low surrogate.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < capacity && field[i + 1] >= 0xDC00 &&
        field[i + 1] < 0xE000) {
      text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (field[i + 1] - 0xDC00)));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      text.push_back(L'\xFFFD');
    } else {
      text.push_back(static_cast<wchar_t>(unit));
    }
  }
  return text;
}

}  // namespace platform::crash

namespace faultbox {

int InitSDK(const wchar_t* dumpFolder, CrashReportInfo info, DumpCallback onDump) {
  // Checked first, so tests that select the simulation never install signal handlers.
  if (platform::crash::simulated) return platform::crash::RecordSimulatedInit(dumpFolder, info, onDump);
  std::string folder;
  // A null folder leaves folder empty, which takes the same path as an unusable one.
  if (dumpFolder) platform::text::FromWide(dumpFolder, platform::text::CodePage::System, &folder);
  // An unknown folder still installs the handler: the dump then goes to
  // standard error rather than nowhere.
  const auto native = folder.empty() ? std::nullopt : platform::fs::ToNativePath(folder);
  return platform::crash::InstallLinuxCrashHandler(native.value_or(std::string()), info, onDump);
}

}  // namespace faultbox
