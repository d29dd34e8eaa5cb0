// The recorder's settings values as a user's INI file may hold them: one
// value, given to every setting of section "TavixRecorder" at once, is read
// without harm; the broker port, the recording's buffer and the board's
// hexadecimal ids are taken only when the whole value is one, the switches
// only for their exact texts, and no text handed on holds a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs/paths.h"
#include "platform/ini/profile.h"
#include "settings/ProfileSettings.h"
#include "settings/TextConversion.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"
#include "watchdogs/MqttWatchDog.h"

namespace {

const char* const kKeys[] = {"MqttBrokerAddress", "MqttBrokerPort", "MqttPassword",
                             "MqttTrustStore",    "MqttCertificate", "MqttPrivateKey",
                             "McuVendorId",       "McuProductId",    "DetailLog",
                             "SkipPictures",      "RecorderPath",    "RecordingBufferMB"};

// %APPDATA% in a scratch folder, set before the recorder caches it.
class ScratchSettings {
 public:
  ScratchSettings() {
    setenv("APPDATA", folder_.path().c_str(), 1);
    setenv("TAVIX_PLATFORM", "sim", 1);
    file_ = platform::fs::ToNativePath(GetIniFilePath()).value_or("");
    FUZZ_CHECK(platform::fs::CreateDirectories(platform::fs::ParentPath(file_), nullptr));
  }
  const std::string& file() const { return file_; }

 private:
  fuzzing::ScratchFolder folder_;
  fuzzing::ScratchLog log_{"recorder_settings_fuzz"};
  std::string file_;
};

// The value as the INI layer gives it, or nullopt when the recorder takes it
// for absent.
std::optional<std::string> StoredValue(const std::string& file) {
  const std::string value = platform::ini::GetString(file, "TavixRecorder", "DetailLog", "", 5120);
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

// Decimal digits only, at most `digits` of them, between least and most.
bool IsDecimalWithin(const std::string& text, std::size_t digits, long least, long most) {
  if (text.empty() || text.size() > digits) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= least && value <= most;
}

bool IsHexId(const std::string& text, std::uint16_t id) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 4) return false;
  unsigned long value = 0;
  for (char c : digits) {
    const char lower = static_cast<char>(c | 0x20);
    const bool decimal = c >= '0' && c <= '9';
    const bool letter = lower >= 'a' && lower <= 'f';
    if (!decimal && !letter) return false;
    value = value * 16 + static_cast<unsigned long>(decimal ? c - '0' : lower - 'a' + 10);
  }
  return value == id;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchSettings& settings = *new ScratchSettings;
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.substr(0, value.find_first_of("\r\n"));  // a line break ends the line
  std::string content = "[TavixRecorder]\n";
  for (const char* key : kKeys) content += std::string(key) + "=" + value + "\n";
  fuzzing::ScratchFile::WriteTo(settings.file(), content);
  const std::optional<std::string> stored = StoredValue(settings.file());

  const MqttConnectionSettings mqtt = MqttConnectionSettings::Read();
  const bool portGiven = stored && IsDecimalWithin(*stored, 5, 1, 65535);
  FUZZ_CHECK(mqtt.brokerPort == (portGiven ? std::strtol(stored->c_str(), nullptr, 10) : 1883));
  for (const std::string* text : {&mqtt.brokerAddress, &mqtt.password, &mqtt.trustStore,
                                  &mqtt.certificate, &mqtt.privateKey}) {
    FUZZ_CHECK(!HasNul(*text));
  }
  for (const std::string* path : {&mqtt.trustStore, &mqtt.certificate, &mqtt.privateKey}) {
    FUZZ_CHECK(path->empty() || path->front() == '/');
  }

  const std::optional<std::uint16_t> vendor = ReadHexIdFromIni(L"McuVendorId");
  FUZZ_CHECK(vendor == ReadHexIdFromIni(L"McuProductId"));
  if (vendor) FUZZ_CHECK(stored && IsHexId(*stored, *vendor) && *vendor != 0);

  FUZZ_CHECK(ReadDetailLogFromIni() == (stored && *stored == "1"));
  FUZZ_CHECK(ReadSkipPicturesFromIni() == (!stored || *stored != "0"));
  const std::optional<std::size_t> buffer = ReadRecordingBufferMBFromIni();
  if (stored && IsDecimalWithin(*stored, 4, 1, 1024)) {
    FUZZ_CHECK(buffer == static_cast<std::size_t>(std::strtol(stored->c_str(), nullptr, 10)));
  } else {
    FUZZ_CHECK(!buffer);
  }
  FUZZ_CHECK(!HasNul(WideToUtf8(ReadRecorderFolderPathFromIni())));
  return 0;
}
