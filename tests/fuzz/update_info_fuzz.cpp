// The file that names the prepared installer between runs
// (TavixUpdateInfo.txt in the host's application-data folder), as the update
// manager reads it to judge the installer. Any content is taken without harm,
// and only its first line, cut to 259 bytes, names the installer: the manager
// finds an installer to run only when that names a regular file.
//
// Input: the file's content. "X:\setup.exe" names a small file of the
// target's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LibTavixUpdateManager/TavixUpdateManager.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

const fuzzing::ScratchFolder& Scratch() {
  static const fuzzing::ScratchFolder folder;
  return folder;
}

std::string InfoFile() {
  const std::string stem = std::filesystem::path(platform::fs::ProgramFilePath()).stem().string();
  return Scratch().path() + "/appdata/" + stem + "/TavixUpdateInfo.txt";
}

// The installer the content names: its first line, as the C text it is, in
// at most 259 bytes.
std::string NamedInstaller(const std::string& content) {
  std::string name = content.substr(0, content.find_first_of(std::string("\r\n\0", 3)));
  if (name.size() > 259) name.resize(259);
  return name;
}

bool IsRegularFile(const std::string& path) {
  const auto native = platform::fs::ToNativePath(path);
  std::error_code error;
  return native && !native->empty() && std::filesystem::is_regular_file(*native, error);
}

}  // namespace

// Every folder the manager reads or writes lies in the scratch folder; no
// service listens on port 1.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = Scratch().path();
  for (const char* folder : {"/appdata", "/allusers", "/tmp", "/drive", "/logs"})
    std::filesystem::create_directories(root + folder);
  setenv("APPDATA", (root + "/appdata").c_str(), 1);
  setenv("ALLUSERSPROFILE", (root + "/allusers").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("TAVIX_DRIVE_X", (root + "/drive").c_str(), 1);
  setenv("TAVIX_UPDATE_PORT", "1", 1);
  std::ofstream(root + "/drive/setup.exe") << "installer";
  FUZZ_CHECK(InitLogger("update_info_fuzz", root + "/logs", 256, 2) == 0);
  TavixUpdateManager::Instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::ofstream(InfoFile(), std::ios::binary | std::ios::trunc) << content;
  const bool runnable = TavixUpdateManager::Instance().Query();
  FUZZ_CHECK(!runnable || IsRegularFile(NamedInstaller(content)));
  return 0;
}
