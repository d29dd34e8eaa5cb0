#include "platform/log/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/fs/paths.h"
#include "platform/text/signal_safe_text.h"

namespace platform::log {
namespace {

// ---------------------------------------------------------------------------
// Function names

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool StartsWord(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.compare(pos, word.size(), word) != 0) return false;
  const bool boundaryBefore = pos == 0 || !IsIdentifierChar(text[pos - 1]);
  const std::size_t end = pos + word.size();
  const bool boundaryAfter = end >= text.size() || !IsIdentifierChar(text[end]);
  return boundaryBefore && boundaryAfter;
}

// An operator's name may hold '(', '<', '>' and spaces ("operator()",
// "operator<<", "operator const char*"), which would otherwise be taken for
// the parameter list, template brackets or the gap after the return type.
// Returns the position just past the name.
std::size_t SkipOperatorName(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  while (i < text.size() && text[i] == ' ') ++i;
  if (text.compare(i, 2, "()") == 0) return i + 2;
  // Only a conversion operator's type ("operator std::vector<int>") has
  // brackets to balance; a symbolic name ("operator<") runs up to the '('.
  const bool conversion = i < text.size() && IsIdentifierChar(text[i]);
  int angleDepth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' && angleDepth == 0) break;
    if (conversion && c == '<') ++angleDepth;
    if (conversion && c == '>' && angleDepth > 0) --angleDepth;
  }
  return i;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A view into prettyFunction, so that a signal handler may ask for it too.
std::string_view ShortFunctionNameOf(const char* prettyFunction) {
  if (prettyFunction == nullptr) return {};
  std::string_view text(prettyFunction);
  // Template arguments come after the signature (" [with T = int]"); the name
  // keeps its parameters' names ("Presenter<T>") instead.
  const std::size_t with = text.find(" [with ");
  if (with != std::string_view::npos) text = text.substr(0, with);

  constexpr std::string_view kAnonymousNamespace = "(anonymous namespace)";
  std::size_t nameStart = 0;
  int angleDepth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (StartsWord(text, i, "operator")) {
      i = SkipOperatorName(text, i + 8);
      continue;
    }
    const char c = text[i];
    if (c == '<') {
      ++angleDepth;
    } else if (c == '>') {
      if (angleDepth > 0) --angleDepth;
    } else if (angleDepth == 0) {
      if (c == ' ' || c == '*' || c == '&') {
        nameStart = i + 1;  // the name follows the return type
      } else if (c == '(') {
        if (text.compare(i, kAnonymousNamespace.size(), kAnonymousNamespace) == 0) {
          i += kAnonymousNamespace.size();
          continue;
        }
        // "void (*Foo::Get())(int)": the parentheses of a returned function
        // pointer come before the name.
        if (i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '&')) {
          nameStart = i + 1;
          ++i;
          continue;
        }
        // The first parameter list ends the name; what follows belongs to a
        // lambda or local class inside that function.
        return Trim(text.substr(nameStart, i - nameStart));
      }
    }
    ++i;
  }
  return Trim(text.substr(nameStart));
}

// ---------------------------------------------------------------------------
// Records

constexpr char kSeverityLetters[] = {'D', 'I', 'W', 'E'};

std::atomic<bool> g_detailRecords{false};

// Where records written from a signal handler go; see LogSink.
std::atomic<int> g_signalRecordFd{STDERR_FILENO};

// The zone offset of the latest ordinary record, for records written where
// localtime may not be called.
std::atomic<long> g_utcOffsetSeconds{0};

char SeverityLetter(int severity) { return kSeverityLetters[std::clamp(severity, 0, 3)]; }

std::string_view BaseName(const char* file) {
  if (file == nullptr) return {};
  std::string_view path(file);
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::tm LocalTime(std::time_t seconds) {
  std::tm parts{};
  localtime_r(&seconds, &parts);
  g_utcOffsetSeconds.store(parts.tm_gmtoff, std::memory_order_relaxed);
  return parts;
}

// A record's text past this is cut. Records carry values from outside (a
// registry value, a server's reply, a settings line), and one megabyte value
// would otherwise make a megabyte line that rotates the earlier records away.
constexpr std::size_t kMaxRecordText = 4096;

// The text as the record holds it: whole, or cut at a character's start
// with the length it had.
std::string_view BoundedText(const std::string& text, std::string* cutText) {
  if (text.size() <= kMaxRecordText) return text;
  std::size_t cut = kMaxRecordText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  *cutText = text.substr(0, cut) + "...(" + std::to_string(text.size()) + " bytes)";
  return *cutText;
}

std::string FormatRecord(const char* file, int line, const char* function, int severity,
                         const std::string& fullText) {
  std::string cutText;
  const std::string_view text = BoundedText(fullText, &cutText);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::tm t = LocalTime(now.tv_sec);
  // The thread id is asked for on every record rather than cached per thread:
  // a forked child would otherwise report its parent's thread.
  char header[96];
  std::snprintf(header, sizeof header, "%04d-%02d-%02d %02d:%02d:%02d.%03ld %ld %c ",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                now.tv_nsec / 1000000L, static_cast<long>(gettid()), SeverityLetter(severity));

  const std::string_view fileName = BaseName(file);
  const std::string_view functionName = ShortFunctionNameOf(function);
  const std::string lineText = std::to_string(line);

  std::string record;
  record.reserve(sizeof header + fileName.size() + lineText.size() + functionName.size() +
                 text.size() + 8);
  record += header;
  record += fileName;
  record += ':';
  record += lineText;
  record += ' ';
  record += functionName;
  record += "] ";
  record += text;
  if (record.back() != '\n') record += '\n';
  return record;
}

// A regular file opened for appending takes the whole record in one call,
// which keeps records from threads and processes apart. The loop only matters
// when the disk is full or standard error is a pipe, where nothing better is
// possible than getting the rest out. False, with the reason in *error, when
// not all of it was written. With cutPartial, what a full disk took of a
// record is cut off again, so that a log file holds only whole records and
// the next one does not run on in the same line. Only calls a signal handler
// may make.
bool WriteWhole(int fd, const char* data, std::size_t size, bool cutPartial,
                int* error) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A regular file that takes nothing without saying why is refusing too.
    *error = n < 0 ? errno : EIO;
    if (cutPartial && done > 0) {
      // Appending left the offset just past the part written.
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(done)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, end - static_cast<off_t>(done));
      }
    }
    return false;
  }
  return true;
}

void WriteToStandardError(const std::string& text) {
  int ignored = 0;
  WriteWhole(STDERR_FILENO, text.data(), text.size(), false, &ignored);
}

// One line on standard error when the log files stop or start taking records:
// the log is where a failure would be told, so it cannot tell its own.
void Notice(const std::string& program, const std::string& text) {
  WriteToStandardError((program.empty() ? std::string() : program + " ") + "log: " + text +
                       "\n");
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The system's text for an errno value.
std::string Reason(int error) { return std::generic_category().message(error); }

// ---------------------------------------------------------------------------
// Log files of one program in one folder

// The parts of "<program>_<YYYYMMDD-HHMMSS>_<pid>[.<n>].log" that order files
// written in the same instant.
struct LogFileName {
  std::string stamp;
  unsigned long long pid = 0;
  unsigned long long sequence = 0;
};

bool TakeDigits(std::string_view* text, std::size_t count, std::string* out) {
  std::size_t n = 0;
  while (n < text->size() && std::isdigit(static_cast<unsigned char>((*text)[n])) != 0) ++n;
  if (n == 0 || (count != 0 && n != count)) return false;
  if (out != nullptr) out->assign(text->substr(0, n));
  text->remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view* text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

// Recognises only names this library writes, so other files that happen to
// start with the program's name are never deleted.
std::optional<LogFileName> ParseLogFileName(std::string_view name, const std::string& program) {
  if (name.compare(0, program.size(), program) != 0) return std::nullopt;
  name.remove_prefix(program.size());
  LogFileName parsed;
  std::string date, hms, pid, sequence;
  if (!TakeChar(&name, '_') || !TakeDigits(&name, 8, &date) || !TakeChar(&name, '-') ||
      !TakeDigits(&name, 6, &hms) || !TakeChar(&name, '_') || !TakeDigits(&name, 0, &pid)) {
    return std::nullopt;
  }
  if (name != ".log") {
    if (!TakeChar(&name, '.') || !TakeDigits(&name, 0, &sequence) || name != ".log") {
      return std::nullopt;
    }
  }
  parsed.stamp = date + hms;
  parsed.pid = std::stoull(pid.substr(0, 19));
  parsed.sequence = sequence.empty() ? 0 : std::stoull(sequence.substr(0, 19));
  return parsed;
}

// What became of a record given to the log files.
enum class Appended {
  kWritten,  // it is in the current file
  kNoFile,   // no file could be made yet: the caller keeps the record elsewhere
  kLost,     // the file refused it
};

// The files of one program in one folder. Standard error hears once when
// they stop taking records and once when they take them again, never once a
// record: a program whose log folder is read-only or full would otherwise
// lose its log without a word.
class LogFileSet {
 public:
  LogFileSet(std::string folder, std::string program, std::uint64_t maxBytes, unsigned maxFiles)
      : folder_(std::move(folder)),
        program_(std::move(program)),
        maxBytes_(maxBytes),
        maxFiles_(maxFiles) {
    char stamp[32];
    const std::tm t = LocalTime(std::time(nullptr));
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    stem_ = program_ + "_" + stamp + "_" + std::to_string(getpid());
  }
  ~LogFileSet() { Close(fd_, path_); }
  LogFileSet(const LogFileSet&) = delete;
  LogFileSet& operator=(const LogFileSet&) = delete;

  // Makes the folder and the first file; false (and said) when either cannot
  // be made. Append tries again later.
  bool Open() {
    if (MakeFirstFile()) return true;
    Notice(program_, "cannot create " + Quoted(failedPath_) + ": " + Reason(failedError_) +
                         "; records go to standard error");
    return false;
  }

  Appended Append(const std::string& record) {
    if (fd_ < 0) {
      // At most one try a second: a folder that stays unusable must not cost
      // every record a walk through the file system.
      const auto now = std::chrono::steady_clock::now();
      if (now < nextTry_ || !MakeFirstFile()) return Appended::kNoFile;
      Notice(program_, "records go to " + Quoted(path_) + " from now on");
    }
    if (maxBytes_ != 0 && size_ != 0 && size_ + record.size() > maxBytes_) {
      // When no new file can be made the record still goes into the old one:
      // an oversized file is better than a lost record.
      OpenNext();
    }
    int error = 0;
    if (!WriteWhole(fd_, record.data(), record.size(), true, &error)) {
      if (!losing_) {
        Notice(program_, "cannot write " + Quoted(path_) + ": " + Reason(error) +
                             "; records are lost until it can be written again");
        losing_ = true;
      }
      ++lost_;
      return Appended::kLost;
    }
    size_ += record.size();
    if (losing_) {
      Notice(program_, Quoted(path_) + " is written again after " + std::to_string(lost_) +
                           (lost_ == 1 ? " lost record" : " lost records"));
      losing_ = false;
      lost_ = 0;
    }
    return Appended::kWritten;
  }

  // The current file, empty while none could be made.
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  bool MakeFirstFile() {
    nextTry_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::error_code error;
    if (!platform::fs::CreateDirectories(folder_, &error)) {
      failedPath_ = folder_;
      failedError_ = error.value() != 0 ? error.value() : ENOTDIR;
      return false;
    }
    return OpenNext();
  }

  bool OpenNext() {
    // O_EXCL keeps names unique when a second InitLogger in the same second
    // (or a leftover file of an earlier process with our pid) already took one.
    for (int attempt = 0; attempt < 10000; ++attempt, ++sequence_) {
      std::string name = stem_;
      if (sequence_ != 0) name += "." + std::to_string(sequence_);
      name += ".log";
      std::string path = folder_ + "/" + name;
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        failedPath_ = std::move(path);
        failedError_ = errno;
        return false;
      }
      ++sequence_;
      Close(fd_, path_);
      fd_ = fd;
      size_ = 0;
      path_ = std::move(path);
      RemoveOldFiles();
      return true;
    }
    failedPath_ = folder_ + "/" + stem_ + ".log";
    failedError_ = EEXIST;
    return false;
  }

  // Some file systems report a write that failed after it was taken only at
  // the close; its last records are then gone.
  void Close(int fd, const std::string& path) const {
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return;
    const int error = errno;
    Notice(program_, "cannot write " + Quoted(path) + ": " + Reason(error) +
                         "; its last records may be lost");
  }

  void RemoveOldFiles() {
    if (maxFiles_ == 0) return;
    struct Candidate {
      timespec modified;
      LogFileName name;
      std::string path;
    };
    std::vector<Candidate> others;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      const std::optional<LogFileName> name = ParseLogFileName(entry->d_name, program_);
      if (!name) continue;
      std::string path = folder_ + "/" + entry->d_name;
      struct stat info {};
      if (path == path_ || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      others.push_back({info.st_mtim, *name, std::move(path)});
    }
    ::closedir(dir);

    if (others.size() < maxFiles_) return;
    // Oldest first by the last write; the name breaks ties, since files
    // written in quick succession share a time stamp.
    const auto key = [](const Candidate& c) {
      return std::tie(c.modified.tv_sec, c.modified.tv_nsec, c.name.stamp, c.name.pid,
                      c.name.sequence);
    };
    std::sort(others.begin(), others.end(),
              [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
    const std::size_t excess = others.size() + 1 - maxFiles_;
    for (std::size_t i = 0; i < excess; ++i) ::unlink(others[i].path.c_str());
  }

  const std::string folder_;
  const std::string program_;
  const std::uint64_t maxBytes_;
  const unsigned maxFiles_;
  std::string stem_;
  unsigned sequence_ = 0;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
  bool losing_ = false;  // the file refuses records; lost_ counts them
  std::uint64_t lost_ = 0;
  std::chrono::steady_clock::time_point nextTry_;
  std::string failedPath_;
  int failedError_ = 0;
};

// ---------------------------------------------------------------------------
// Where records go: the program's log files once set up, standard error
// before that.

class LogSink {
 public:
  static LogSink& Instance() {
    // Never destroyed: threads may still log while the program exits.
    static LogSink* const sink = new LogSink;
    return *sink;
  }

  int Init(const std::string& programName, const std::string& folder, unsigned maxFileSizeKiB,
           unsigned maxFiles) {
    // A failed set-up also gives up the previous files, so that where
    // records go never depends on what an earlier call left behind.
    bool opened = false;
    std::unique_ptr<LogFileSet> files =
        MakeFiles(programName, folder, maxFileSizeKiB, maxFiles, &opened);
    Replace(std::move(files));
    return opened ? 0 : -1;
  }

  void Shutdown() { Replace(nullptr); }

  std::string CurrentFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_ ? files_->path() : std::string();
  }

  void Write(const std::string& record) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (files_) {
        const Appended appended = files_->Append(record);
        FollowForSignalRecords();  // the record may have made a new file
        if (appended != Appended::kNoFile) return;
      }
    }
    WriteToStandardError(record);
  }

 private:
  LogSink() = default;

  void Replace(std::unique_ptr<LogFileSet> files) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      files_.swap(files);
      FollowForSignalRecords();
    }
    // The old files are closed here, without holding up writers.
  }

  // Files in the folder, with the first one made when *opened; none when the
  // folder or the name can never be used.
  static std::unique_ptr<LogFileSet> MakeFiles(const std::string& programName,
                                               const std::string& folder,
                                               unsigned maxFileSizeKiB, unsigned maxFiles,
                                               bool* opened) {
    const auto refused = [&](std::errc reason) {
      Notice(programName, "cannot create " + Quoted(folder) + ": " +
                              Reason(static_cast<int>(reason)) +
                              "; records go to standard error");
      return nullptr;
    };
    if (programName.empty() || programName.find_first_of("/\\") != std::string::npos) {
      return refused(std::errc::invalid_argument);
    }
    const std::optional<std::string> native = platform::fs::ToNativePath(folder);
    // A drive letter that names no folder here, as CreateDirectories says.
    if (!native || native->empty()) return refused(std::errc::no_such_device);
    auto files = std::make_unique<LogFileSet>(
        *native, programName, static_cast<std::uint64_t>(maxFileSizeKiB) * 1024u, maxFiles);
    *opened = files->Open();
    return files;
  }

  // Points g_signalRecordFd at the file records go to now. Its descriptor is
  // made once and from then on only re-pointed (dup3 swaps it in one step), so
  // a handler never writes through a descriptor closed or reused meanwhile.
  void FollowForSignalRecords() {
    const int target = files_ ? files_->fd() : -1;
    if (target == followedFd_) return;
    followedFd_ = target;
    bool following = false;
    if (target >= 0 && signalFd_ < 0) {
      signalFd_ = ::fcntl(target, F_DUPFD_CLOEXEC, 3);
      following = signalFd_ >= 0;
    } else if (target >= 0) {
      following = ::dup3(target, signalFd_, O_CLOEXEC) >= 0;
    }
    g_signalRecordFd.store(following ? signalFd_ : STDERR_FILENO, std::memory_order_release);
  }

  std::mutex mutex_;
  std::unique_ptr<LogFileSet> files_;
  int followedFd_ = -1;
  int signalFd_ = -1;
};

}  // namespace

std::string ShortFunctionName(const char* prettyFunction) {
  return std::string(ShortFunctionNameOf(prettyFunction));
}

void WriteRecordInSignalHandler(const char* file, int line, const char* function, int severity,
                                const char* text) noexcept {
  if (severity <= 0 && !g_detailRecords.load(std::memory_order_relaxed)) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const text::CivilTime t =
      text::ToCivilTime(now.tv_sec + g_utcOffsetSeconds.load(std::memory_order_relaxed));
  const auto twoDigits = [](text::FixedText& out, int value) {
    out.Unsigned(static_cast<std::uint64_t>(value), 2);
  };
  char buffer[1280];
  // One byte stays free for the final newline, which a cut text would lose.
  text::FixedText record(buffer, sizeof buffer - 1);
  record.Unsigned(static_cast<std::uint64_t>(t.year), 4).Append("-");
  twoDigits(record, t.month);
  record.Append("-");
  twoDigits(record, t.day);
  record.Append(" ");
  twoDigits(record, t.hour);
  record.Append(":");
  twoDigits(record, t.minute);
  record.Append(":");
  twoDigits(record, t.second);
  record.Append(".").Unsigned(static_cast<std::uint64_t>(now.tv_nsec / 1000000L), 3).Append(" ");
  const char letter = SeverityLetter(severity);
  record.Decimal(gettid()).Append(" ").Append(&letter, 1).Append(" ");
  const std::string_view fileName = BaseName(file);
  const std::string_view functionName = ShortFunctionNameOf(function);
  record.Append(fileName.data(), fileName.size()).Append(":").Decimal(line).Append(" ");
  record.Append(functionName.data(), functionName.size()).Append("] ").Append(text);
  std::size_t size = record.size();
  if (size == 0 || buffer[size - 1] != '\n') buffer[size++] = '\n';

  // A crash's record that its log file refuses goes to standard error: it
  // may be the only word of why the program ended.
  const int savedErrno = errno;
  const int fd = g_signalRecordFd.load(std::memory_order_acquire);
  int error = 0;
  if (!WriteWhole(fd, buffer, size, fd != STDERR_FILENO, &error) && fd != STDERR_FILENO) {
    WriteWhole(STDERR_FILENO, buffer, size, false, &error);
  }
  errno = savedErrno;
}

void SetDetailRecords(bool on) { g_detailRecords.store(on, std::memory_order_relaxed); }

void ShutdownLogger() { LogSink::Instance().Shutdown(); }

std::string CurrentLogFile() { return LogSink::Instance().CurrentFile(); }

}  // namespace platform::log

namespace google {

LogMessage::LogMessage(const char* file, int line, const char* function, int severity)
    : file_(file), line_(line), function_(function), severity_(severity) {}

LogMessage::~LogMessage() {
  if (severity_ <= 0 && !platform::log::g_detailRecords.load(std::memory_order_relaxed)) return;
  // Logging must never end the program, not even when memory runs out.
  try {
    platform::log::LogSink::Instance().Write(
        platform::log::FormatRecord(file_, line_, function_, severity_, stream_.str()));
  } catch (...) {
  }
}

}  // namespace google

int InitLogger(const std::string& programName, const std::string& folder,
               const unsigned& maxFileSizeKiB, const unsigned& maxFiles) {
  return platform::log::LogSink::Instance().Init(programName, folder, maxFileSizeKiB, maxFiles);
}

extern "C" void MlogHappened(const char* file, int line, const char* function, int level,
                             const char* message) {
  google::LogMessage(file, line, function, level).stream() << (message != nullptr ? message : "");
}
