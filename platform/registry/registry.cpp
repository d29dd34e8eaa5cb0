/*
 * Keeps values in one INI file per root, each value's text tagged by type: "dword:" and decimal
 * digits, or "sz:" and the text. The setters encode a value and pass it to Store, which checks the
 * names and creates the file's folder. QueryValue parses the tag back, and DeleteValue removes the
 * line. Keys pass through NormalKey, so spellings that differ only in slashes share one section.
 */
#include "platform/registry/registry.h"

#include <cerrno>
#include <cstdlib>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"
#include "platform/registry/machine_values.h"
#include "platform/ini/profile.h"

namespace platform::registry {
namespace {

// Default handed to the INI reader, so a missing entry is told apart from a stored value, which
// carries a tag.
constexpr char kAbsent[] = "\x01" "absent" "\x01";
constexpr char kDwordTag[] = "dword:";
constexpr char kStringTag[] = "sz:";
constexpr std::size_t kMaxValue = 1 << 20;

// "\Software\\Vendor\" -> "Software\Vendor": one spelling per key.
std::string NormalKey(const std::string& subKey) {
  std::string key;
  for (char c : subKey) {
    if (c == '/') c = '\\';
    // Leading and doubled separators are dropped: "/Software//Vendor/" becomes "Software\Vendor"
    // once the trailing one goes below.
    if (c == '\\' && (key.empty() || key.back() == '\\')) continue;
    key += c;
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key.empty() ? std::string("\\") : key;
}

// The unnamed (default) value of a key is stored as "@".
std::string StoredName(const std::string& name) { return name.empty() ? "@" : name; }

// Refuses text that would break an INI line: '=' splits name from value, brackets mark section
// headers, line breaks end lines, and a leading ';' starts a comment.
bool UsableName(const std::string& text) {
  return text.find_first_of("=[]\r\n") == std::string::npos && (text.empty() || text[0] != ';');
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool Store(Root root, const std::string& subKey, const std::string& name,
           const std::string& encoded) {
  // Nothing is written when a check fails; the key is checked in the spelling it is stored under.
  if (!UsableName(name) || !UsableName(NormalKey(subKey))) return false;
  const std::string file = StoreFile(root);
  if (file.empty() || !fs::CreateDirectories(fs::ParentPath(file), nullptr)) return false;
  return ini::WriteString(file, NormalKey(subKey), StoredName(name), encoded);
}

}  // namespace

std::string StoreFile(Root root) {
  const std::string base = fs::GetKnownFolder(root == Root::LocalMachine
                                                  ? fs::KnownFolder::AllUsersProfile
                                                  : fs::KnownFolder::AppData);
  if (base.empty()) return {};
  return base + (root == Root::LocalMachine ? "/TavixRegistry/HKEY_LOCAL_MACHINE.ini"
                                            : "/TavixRegistry/HKEY_CURRENT_USER.ini");
}

std::optional<Value> QueryValue(Root root, const std::string& subKey, const std::string& name) {
  const std::string file = StoreFile(root);
  const std::string stored =
      file.empty() ? std::string(kAbsent)
                   : ini::GetString(file, NormalKey(subKey), StoredName(name), kAbsent, kMaxValue);
  if (stored == kAbsent) {
    // Only machine values fall back to the system, and not when simulation is requested; a missing
    // current-user value is simply absent.
    if (root != Root::LocalMachine || SimulationRequested()) return std::nullopt;
    return SystemMachineValue(NormalKey(subKey), name);
  }
  Value value;
  if (StartsWith(stored, kDwordTag)) {
    const std::string digits = stored.substr(sizeof(kDwordTag) - 1);
    char* end = nullptr;
    // strtoull sets errno only on overflow, so errno is cleared first; empty digits are refused
    // because strtoull reads them as 0.
    errno = 0;
    const unsigned long long number = std::strtoull(digits.c_str(), &end, 10);
    // Example: "dword:4294967296" parses but exceeds 0xFFFFFFFF, so it reads as absent instead of
    // wrapping.
    if (digits.empty() || *end != '\0' || errno != 0 || number > 0xFFFFFFFFull) {
      return std::nullopt;
    }
    value.type = ValueType::Dword;
    value.dword = static_cast<std::uint32_t>(number);
  } else if (StartsWith(stored, kStringTag)) {
    value.type = ValueType::String;
    value.text = stored.substr(sizeof(kStringTag) - 1);
  } else {
    return std::nullopt;
  }
  return value;
}

bool SetDword(Root root, const std::string& subKey, const std::string& name,
              std::uint32_t value) {
  return Store(root, subKey, name, kDwordTag + std::to_string(value));
}

bool SetString(Root root, const std::string& subKey, const std::string& name,
               const std::string& value) {
  // A reader trims blanks at a value's end but keeps what stands inside the
  // one pair of quotes it removes.
  const bool endsInBlank = !value.empty() && (value.back() == ' ' || value.back() == '\t');
  const std::string encoded = kStringTag + value;
  // Example: "ab " is written as "sz:ab " inside quotes, so its trailing blank survives.
  return Store(root, subKey, name, endsInBlank ? '"' + encoded + '"' : encoded);
}

bool DeleteValue(Root root, const std::string& subKey, const std::string& name) {
  const std::string file = StoreFile(root);
  return !file.empty() && ini::DeleteKey(file, NormalKey(subKey), StoredName(name));
}

}  // namespace platform::registry
