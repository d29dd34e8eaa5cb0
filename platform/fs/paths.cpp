/*
 * Turns paths written in either form, with backslashes or a drive letter, into native paths, and
 * runs file-system queries and whole-file reads and writes on them. A drive letter maps to the
 * folder named by the environment variable TAVIX_DRIVE_ followed by that letter. UNC paths and
 * unmapped letters have no native path. JoinPath, ParentPath and FileName work on the written form
 * and take both separators. The calls that touch the disk convert first through
 * detail::NativeForCall and fail when that gives nothing or an empty path. Known folders come from
 * environment variables, falling back to the home folder.
 */
#include "platform/fs/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/fs/error_reporting.h"
#include "platform/log/logging.h"

namespace platform::fs {
namespace {

// Both separators count, so either written form can be split and joined.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A letter then a colon, as in "C:" or "c:x"; a path of just "C:" counts.
bool HasDrive(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Only two leading backslashes count; "//" is left to be an ordinary native path.
bool IsUnc(const std::string& path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string SlashesForward(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// An unset variable and an empty one read the same.
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Once per file and reason into the log: a refused settings file is asked
// for again with every key. Before the log is set up the line goes to
// standard error and is not counted, so the log gets it too.
void LogRefusedFile(const std::string& nativePath, const std::string& reason) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  const std::string key = nativePath + '\n' + reason;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.count(key) != 0) return;
    // A key is kept only once a log file is set, so earlier lines reach the log again later. The
    // set stops growing at 256 keys, after which further new refusals are logged every time.
    if (!log::CurrentLogFile().empty() && logged.size() < 256) logged.insert(key);
  }
  TLOG(2) << "File not read, " << reason << ": " << nativePath;
}

std::string HomeFolder() {
  // HOME wins even when it differs from the user's entry in the password database.
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  // A missing home folder in the entry gives an empty string.
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return {};
}

}  // namespace

// Example: "c:\Rec\a.ts" with TAVIX_DRIVE_C set to "/mnt/c/" gives letter 'C', root trimmed to
// "/mnt/c" and rest "/Rec/a.ts", so "/mnt/c/Rec/a.ts". Without a drive, only the separators are
// turned.
std::optional<std::string> ToNativePath(const std::string& path) {
  if (IsUnc(path)) return std::nullopt;
  if (HasDrive(path)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const std::string variable = std::string("TAVIX_DRIVE_") + letter;
    const std::string root = EnvOrEmpty(variable.c_str());
    if (root.empty()) return std::nullopt;
    std::string rest = SlashesForward(path.substr(2));
    // "C:x" is relative to the drive's current folder; the root is the only
    // current folder a mapped drive has.
    if (rest.empty() || rest[0] != '/') rest.insert(rest.begin(), '/');
    std::string mapped = root;
    while (mapped.size() > 1 && mapped.back() == '/') mapped.pop_back();
    return mapped + rest;
  }
  return SlashesForward(path);
}

// "C:\x", "/x" and UNC paths qualify; "C:x" and "x" depend on a current folder and do not.
bool IsFullyQualified(const std::string& path) {
  if (IsUnc(path)) return true;
  if (HasDrive(path)) return path.size() >= 3 && IsSeparator(path[2]);
  return !path.empty() && path[0] == '/';
}

// Joins with a backslash, left for ToNativePath to turn: "/rec" and "/a.ts" give "/rec\a.ts".
// Leading separators of relative are dropped so it cannot restart from a root. An empty base fails
// and leaves *out as it was.
bool JoinPath(const std::string& base, const std::string& relative, std::string* out) {
  if (base.empty()) return false;
  std::string joined = base;
  if (!IsSeparator(joined.back())) joined += '\\';
  std::size_t skip = 0;
  while (skip < relative.size() && IsSeparator(relative[skip])) ++skip;
  joined += relative.substr(skip);
  *out = joined;
  return true;
}

std::string ParentPath(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1])) --end;
  // Examples: "/a/b/" gives "/a", "/a" gives "/", "C:\a" gives "C:\", "C:a" gives "C:" and "a"
  // gives the empty string.
  const std::size_t slash = path.find_last_of("\\/", end == 0 ? 0 : end - 1);
  if (slash == std::string::npos) {
    return HasDrive(path) ? path.substr(0, 2) : std::string();
  }
  if (slash == 0) return path.substr(0, 1);
  if (HasDrive(path) && slash == 2) return path.substr(0, 3);
  return path.substr(0, slash);
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only a path without separators can hold a drive prefix to strip: "C:a.ts" gives "a.ts". A path
  // ending in a separator gives an empty name.
  if (slash == std::string::npos && HasDrive(name)) name = name.substr(2);
  return name;
}

std::string GetKnownFolder(KnownFolder folder) {
  // Order: the Windows-named variable, then the XDG one, then the home folder with the usual XDG
  // default; empty when none of them is known.
  const char* primary = folder == KnownFolder::AppData ? "APPDATA" : "ALLUSERSPROFILE";
  const char* xdg = folder == KnownFolder::AppData ? "XDG_CONFIG_HOME" : "XDG_STATE_HOME";
  const char* fallback = folder == KnownFolder::AppData ? "/.config" : "/.local/state";
  std::string value = EnvOrEmpty(primary);
  if (value.empty()) value = EnvOrEmpty(xdg);
  if (value.empty()) {
    const std::string home = HomeFolder();
    if (!home.empty()) value = home + fallback;
  }
  return value;
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink does not end the text with a zero byte, so the length it returns bounds the string;
  // one byte is kept spare.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// stat follows links, so a dangling link counts as not there.
bool Exists(const std::string& path) {
  const auto native = detail::NativeForCall(path, "Exists");
  struct stat st;
  return native && !native->empty() && stat(native->c_str(), &st) == 0;
}

// A link to a folder counts as a folder.
bool IsDirectory(const std::string& path) {
  const auto native = detail::NativeForCall(path, "IsDirectory");
  struct stat st;
  return native && !native->empty() && stat(native->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableDirectory(const std::string& path, std::error_code* why) {
  if (!IsDirectory(path)) {
    // A missing path and a file are both reported as not a directory.
    if (why != nullptr) *why = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  // The effective user decides, as for the files the program then creates.
  if (faccessat(AT_FDCWD, detail::NativeForCall(path, "IsWritableDirectory")->c_str(),
                W_OK | X_OK, AT_EACCESS) == 0) {
    return true;
  }
  if (why != nullptr) *why = std::error_code(errno, std::generic_category());
  return false;
}

// realpath resolves links and "..", so "/mnt/.." counts as the root too.
bool IsFileSystemRoot(const std::string& path) {
  const auto native = detail::NativeForCall(path, "IsFileSystemRoot");
  if (!native || native->empty()) return false;
  char resolved[PATH_MAX];
  return realpath(native->c_str(), resolved) != nullptr && std::strcmp(resolved, "/") == 0;
}

bool CreateDirectories(const std::string& path, std::error_code* error) {
  std::error_code local;
  // Writes into the caller's error_code when given, otherwise into a local one, so the code below
  // never checks for null.
  std::error_code& ec = error ? *error : local;
  ec.clear();
  const auto native = detail::NativeForCall(path, "CreateDirectories");
  if (!native || native->empty()) {
    // A path with no native form is reported as no_such_device.
    ec = std::make_error_code(std::errc::no_such_device);
    return false;
  }
  std::filesystem::create_directories(*native, ec);
  if (ec) return false;
  // create_directories gives no error when the path is already there, so only this check catches a
  // file standing at the path.
  if (!std::filesystem::is_directory(*native, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

// Creates only the last level; a folder already there, or a link to one, counts as success.
bool CreateDirectory(const std::string& path) {
  const auto native = detail::NativeForCall(path, "CreateDirectory");
  if (!native || native->empty()) return false;
  if (mkdir(native->c_str(), 0777) == 0) return true;
  return errno == EEXIST && IsDirectory(path);
}

bool TouchFile(const std::string& path) {
  const auto native = detail::NativeForCall(path, "TouchFile");
  if (!native || native->empty()) return false;
  // O_NONBLOCK: a FIFO in the file's place fails here instead of waiting.
  const int fd =
      open(native->c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RemoveFile(const std::string& path) {
  const auto native = detail::NativeForCall(path, "RemoveFile");
  // unlink removes a link itself, not what it points to, and fails on a folder.
  return native && !native->empty() && unlink(native->c_str()) == 0;
}

// Syncs the folder's own entries, so the files created or renamed in it keep their names on the
// drive.
bool SyncFolder(const std::string& folder, std::error_code* error) {
  const auto native = detail::NativeOrError(folder, error);
  if (!native) return false;
  const int fd = open(native->c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    detail::SetError(error, detail::LastError());
    return false;
  }
  std::error_code syncError;
  bool synced = detail::SyncDescriptor(fd, &syncError);
  // An invalid-argument refusal counts as synced.
  if (!synced && syncError == std::errc::invalid_argument) synced = true;
  if (!synced) detail::SetError(error, syncError);
  close(fd);
  return synced;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  const auto native = detail::NativeForCall(path, "FileSize");
  struct stat st;
  // stat follows links; anything but a regular file at the end gives nullopt.
  if (!native || native->empty() || stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> FreeBytesAvailable(const std::string& folder) {
  if (!IsDirectory(folder)) return std::nullopt;
  struct statvfs vfs;
  if (statvfs(detail::NativeForCall(folder, "FreeBytesAvailable")->c_str(), &vfs) != 0) {
    return std::nullopt;
  }
  // f_bavail counts the blocks an unprivileged user may take, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const auto native = detail::NativeForCall(path, "WriteFileAtomically");
  if (!native || native->empty()) return false;
  static std::atomic<unsigned> sequence{0};
  // The temporary sits beside the target, so the rename stays on one file system; the pid and a
  // sequence keep names apart across processes and calls.
  const std::string temporary = *native + ".tmp." + std::to_string(getpid()) + "." +
                                std::to_string(sequence.fetch_add(1));
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  // Keep the old file's permissions so a rewrite never widens access.
  struct stat st;
  if (ok && stat(native->c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  // fsync comes before the rename, so the name holds either the old content or the whole new one.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // rename replaces whatever is at the name, a link included, rather than writing through it.
  if (ok && rename(temporary.c_str(), native->c_str()) != 0) ok = false;
  // On any failure the temporary goes and the old file is left as it was.
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// *content is set only on success; otherwise it is left as it was.
bool ReadWholeFile(const std::string& path, std::string* content, std::uint64_t maxBytes) {
  const auto native = detail::NativeForCall(path, "ReadWholeFile");
  if (!native || native->empty()) return false;
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for good.
  const int fd = open(native->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    LogRefusedFile(*native, "it is not a regular file");
    return false;
  }
  // /proc and /sys report 0 bytes, so the bound also holds while reading.
  const auto tooLarge = [&] {
    close(fd);
    LogRefusedFile(*native, "it is larger than " + std::to_string(maxBytes) + " bytes");
    return false;
  };
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
  std::string data;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop too, and the bytes read so far are dropped.
    if (n < 0) ok = false;
    if (n <= 0) break;
    // Example: maxBytes 100 and a /proc file reporting size 0: a first read of 64 bytes is kept, a
    // second of 64 makes 128 and refuses the file.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  if (ok) *content = std::move(data);
  return ok;
}

}  // namespace platform::fs
