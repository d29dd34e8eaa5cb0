// Scratch space of a fuzz target: a folder of its own, removed with its
// content at exit, on a memory file system where there is one, since the
// code under test may flush every write to its disk.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/log/logging.h"
#include "tests/fuzz/fuzz_check.h"

namespace fuzzing {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    pattern += "/tavix_fuzz.XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file the target rewrites with every input.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) : file_(folder_.path() + "/" + name) {}

  const std::string& path() const { return file_; }

  void Write(const std::string& content) const { WriteTo(file_, content); }

  static void WriteTo(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  ScratchFolder folder_;
  std::string file_;
};

// Log records of the code under test go to a folder of their own, not to the
// fuzzer's output.
class ScratchLog {
 public:
  explicit ScratchLog(const std::string& program) {
    InitLogger(program, folder_.path(), 1024, 2);
  }
  ~ScratchLog() { platform::log::ShutdownLogger(); }
  ScratchLog(const ScratchLog&) = delete;
  ScratchLog& operator=(const ScratchLog&) = delete;

 private:
  ScratchFolder folder_;
};

}  // namespace fuzzing
