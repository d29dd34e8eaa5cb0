// Registry store files as they come from disk, and the system texts that
// stand in for machine values: any content is read without harm, a value
// read is given back as it was when stored again, a deleted value is gone,
// and the fields taken from /proc/cpuinfo- and /etc/os-release-shaped text
// are one trimmed line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "platform/registry/machine_values.h"
#include "platform/registry/registry.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/ini_names.h"
#include "tests/fuzz/scratch_file.h"

namespace reg = platform::registry;

namespace {

// Both roots' stores in a scratch folder; no value comes from the system.
class ScratchStore {
 public:
  ScratchStore() {
    setenv("APPDATA", folder_.path().c_str(), 1);
    setenv("ALLUSERSPROFILE", folder_.path().c_str(), 1);
    setenv("TAVIX_PLATFORM", "sim", 1);
    file_ = reg::StoreFile(reg::Root::LocalMachine);
    FUZZ_CHECK(platform::fs::CreateDirectories(platform::fs::ParentPath(file_), nullptr));
  }
  const std::string& file() const { return file_; }

 private:
  fuzzing::ScratchFolder folder_;
  std::string file_;
};

bool SameValue(const std::optional<reg::Value>& a, const reg::Value& b) {
  return a && a->type == b.type &&
         (b.type == reg::ValueType::Dword ? a->dword == b.dword : a->text == b.text);
}

// A machine value's text: one line, no blanks around it.
void CheckField(const std::string& field) {
  FUZZ_CHECK(field.find('\n') == std::string::npos);
  FUZZ_CHECK(field == fuzzing::TrimBlanks(field));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchStore& store = *new ScratchStore;
  const std::string content(reinterpret_cast<const char*>(data), size);

  CheckField(reg::CpuInfoField(content, "model name"));
  const std::string pretty = reg::OsReleaseField(content, "PRETTY_NAME");
  FUZZ_CHECK(pretty.find('\n') == std::string::npos);

  fuzzing::ScratchFile::WriteTo(store.file(), content);
  std::vector<std::string> keys = platform::ini::GetSectionNames(store.file());
  if (keys.size() > 3) keys.resize(3);
  for (const std::string& key : keys) {
    for (const std::string& name : fuzzing::KeyNames(content)) {
      const std::optional<reg::Value> read = reg::QueryValue(reg::Root::LocalMachine, key, name);
      if (read) {
        const bool stored = read->type == reg::ValueType::Dword
                                ? reg::SetDword(reg::Root::LocalMachine, key, name, read->dword)
                                : reg::SetString(reg::Root::LocalMachine, key, name, read->text);
        if (stored) FUZZ_CHECK(SameValue(reg::QueryValue(reg::Root::LocalMachine, key, name), *read));
      }
      if (reg::DeleteValue(reg::Root::LocalMachine, key, name)) {
        FUZZ_CHECK(!reg::QueryValue(reg::Root::LocalMachine, key, name));
      }
    }
  }
  return 0;
}
