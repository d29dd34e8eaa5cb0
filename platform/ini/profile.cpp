#include "platform/ini/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <list>
#include <memory>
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

std::atomic<std::uint64_t> g_filesRead{0};
std::atomic<long long> g_settledAfterSeconds{2};

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static std::optional<FileIdentity> Of(const std::string& nativePath) {
    struct stat st;
    if (stat(nativePath.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }

  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The files read lately, parsed, so that a caller asking for one key after
// another reads the file once, not once per key. An entry serves while the
// file is the same and unchanged. A file changed in the last moments is read
// anew each time: a second change within the same tick of the file system's
// clock could leave its times and size as they were.
class ReadCache {
 public:
  static ReadCache& Instance() {
    static ReadCache* const cache = new ReadCache;  // readers may run at exit
    return *cache;
  }

  // The file's text; nullptr when it cannot be read.
  std::shared_ptr<const ProfileText> Get(const std::string& file) {
    const auto native = fs::ToNativePath(file);
    if (!native || native->empty()) return nullptr;
    const std::optional<FileIdentity> before = FileIdentity::Of(*native);
    if (!before) return nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (entry->nativePath != *native) continue;
        if (entry->identity == *before) {
          entries_.splice(entries_.begin(), entries_, entry);
          return entry->text;
        }
        entries_.erase(entry);
        break;
      }
    }
    timespec readStart{};
    clock_gettime(CLOCK_REALTIME, &readStart);
    std::string content;
    if (!fs::ReadWholeFile(file, &content, fs::kSettingsFileMaxBytes)) return nullptr;
    g_filesRead.fetch_add(1, std::memory_order_relaxed);
    auto text = std::make_shared<const ProfileText>(content);
    const std::optional<FileIdentity> after = FileIdentity::Of(*native);
    const bool settled = after && *after == *before &&
                         before->changed.tv_sec + g_settledAfterSeconds.load() < readStart.tv_sec;
    if (settled) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_front({*native, *before, text});
      if (entries_.size() > kEntries) entries_.pop_back();
    }
    return text;
  }

  void Forget(const std::string& nativePath) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.remove_if([&](const Entry& entry) { return entry.nativePath == nativePath; });
  }

 private:
  // The recorder's INI, the two registry stores and one more.
  static constexpr std::size_t kEntries = 4;

  struct Entry {
    std::string nativePath;
    FileIdentity identity;
    std::shared_ptr<const ProfileText> text;
  };

  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

template <class Change>
bool Rewrite(const std::string& file, Change change) {
  const auto native = fs::ToNativePath(file);
  if (!native || native->empty()) return false;
  WriteLock lock(*native);
  std::string content;
  if (fs::Exists(file) && !fs::ReadWholeFile(file, &content, fs::kSettingsFileMaxBytes)) {
    return false;
  }
  ProfileText text(content);
  if (!change(text)) return true;
  // A file no reader would take is not written.
  const std::string rendered = text.Render();
  if (rendered.size() > fs::kSettingsFileMaxBytes) return false;
  ReadCache::Instance().Forget(*native);
  return fs::WriteFileAtomically(file, rendered);
}

}  // namespace

std::string GetString(const std::string& file, const std::string& section,
                      const std::string& key, const std::string& defaultValue,
                      std::size_t capacity) {
  std::string value = defaultValue;
  if (const auto text = ReadCache::Instance().Get(file)) {
    if (auto found = text->Find(section, key)) value = *found;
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
  const auto text = ReadCache::Instance().Get(file);
  return text ? text->SectionNames() : std::vector<std::string>();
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

std::uint64_t FilesReadForTesting() { return g_filesRead.load(std::memory_order_relaxed); }

void SetSettledAfterForTesting(long long seconds) { g_settledAfterSeconds.store(seconds); }

}  // namespace platform::ini
