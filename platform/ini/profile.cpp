#include "platform/ini/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/fs/paths.h"

namespace platform::ini {
namespace {

std::string Trim(const std::string& s) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The file as lines, with what is needed to write it back the way it was.
class ProfileText {
 public:
  explicit ProfileText(const std::string& content) {
    std::string body = content;
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      bom_ = true;
      body.erase(0, 3);
    }
    newline_ = (body.empty() || body.find("\r\n") != std::string::npos) ? "\r\n" : "\n";
    std::size_t start = 0;
    while (start < body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      start = end + 1;
    }
  }

  std::string Render() const {
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    for (const auto& line : lines_) out += line + newline_;
    return out;
  }

  std::optional<std::string> Find(const std::string& section, const std::string& key) const {
    const auto line = FindKeyLine(section, key);
    if (!line) return std::nullopt;
    std::string value = Trim(lines_[*line].substr(lines_[*line].find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    if (const auto line = FindKeyLine(section, key)) {
      const std::string& old = lines_[*line];
      lines_[*line] = Trim(old.substr(0, old.find('='))) + "=" + value;
      return;
    }
    const auto header = FindSection(section);
    if (!header) {
      if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
      lines_.push_back("[" + section + "]");
      lines_.push_back(key + "=" + value);
      return;
    }
    // After the section's last non-blank line, so blank separators stay last.
    std::size_t insertAt = *header + 1;
    for (std::size_t i = *header + 1; i < lines_.size() && !IsSectionHeader(lines_[i]); ++i) {
      if (!Trim(lines_[i]).empty()) insertAt = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
  }

  std::vector<std::string> SectionNames() const {
    std::vector<std::string> names;
    for (const auto& line : lines_) {
      if (IsSectionHeader(line)) names.push_back(SectionName(line));
    }
    return names;
  }

  // Every line of the key goes: one left behind would be read in its place.
  bool Remove(const std::string& section, const std::string& key) {
    bool removed = false;
    while (const auto line = FindKeyLine(section, key)) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*line));
      removed = true;
    }
    return removed;
  }

 private:
  static bool IsSectionHeader(const std::string& line) {
    const std::string t = Trim(line);
    return t.size() >= 2 && t.front() == '[' && t.find(']') != std::string::npos;
  }

  static std::string SectionName(const std::string& line) {
    const std::string t = Trim(line);
    return Trim(t.substr(1, t.find(']') - 1));
  }

  std::optional<std::size_t> FindSection(const std::string& section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (IsSectionHeader(lines_[i]) && SameName(SectionName(lines_[i]), Trim(section))) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> FindKeyLine(const std::string& section, const std::string& key) const {
    const auto header = FindSection(section);
    if (!header) return std::nullopt;
    for (std::size_t i = *header + 1; i < lines_.size() && !IsSectionHeader(lines_[i]); ++i) {
      const std::string& line = lines_[i];
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = Trim(line.substr(0, eq));
      if (!name.empty() && name[0] == ';') continue;
      if (SameName(name, Trim(key))) return i;
    }
    return std::nullopt;
  }

  std::vector<std::string> lines_;
  std::string newline_;
  bool bom_ = false;
};

// Serialises writers in this process and, through a lock on the folder,
// against other processes that write beside us.
class WriteLock {
 public:
  explicit WriteLock(const std::string& nativeFile) : guard_(Mutex()) {
    std::string folder = nativeFile.substr(0, nativeFile.find_last_of('/') + 1);
    if (folder.empty()) folder = ".";
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

template <class Change>
bool Rewrite(const std::string& file, Change change) {
  const auto native = fs::ToNativePath(file);
  if (!native || native->empty()) return false;
  WriteLock lock(*native);
  std::string content;
  if (fs::Exists(file) && !fs::ReadWholeFile(file, &content)) return false;
  ProfileText text(content);
  if (!change(text)) return true;
  return fs::WriteFileAtomically(file, text.Render());
}

}  // namespace

std::string GetString(const std::string& file, const std::string& section,
                      const std::string& key, const std::string& defaultValue,
                      std::size_t capacity) {
  std::string content;
  std::string value = defaultValue;
  if (fs::ReadWholeFile(file, &content)) {
    if (auto found = ProfileText(content).Find(section, key)) value = *found;
  }
  if (capacity == 0) return {};
  // The capacity counts characters, as the wide buffer of the Windows call
  // does; never cut inside a UTF-8 sequence.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool startsCharacter = (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == capacity - 1) {
      value.resize(i);
      break;
    }
  }
  return value;
}

std::vector<std::string> GetSectionNames(const std::string& file) {
  std::string content;
  if (!fs::ReadWholeFile(file, &content)) return {};
  return ProfileText(content).SectionNames();
}

bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value) {
  if (Trim(section).empty() || Trim(key).empty()) return false;
  // A line break would split the value into lines of its own.
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  return Rewrite(file, [&](ProfileText& text) {
    text.Set(section, key, value);
    return true;
  });
}

bool DeleteKey(const std::string& file, const std::string& section, const std::string& key) {
  if (!fs::Exists(file)) return true;
  return Rewrite(file, [&](ProfileText& text) { return text.Remove(section, key); });
}

}  // namespace platform::ini
