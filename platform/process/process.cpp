/*
 * Resolves program names and paths to executable files and starts them through posix_spawn with an
 * argument vector. Run and StartDetached both resolve first and then start the file through Spawn.
 * Run collects standard output and error over one pipe under a single deadline. StartDetached
 * leaves the child in a session of its own and reaps it from a detached thread. InheritDescriptor
 * and BytesMovedBy stand apart: one clears close-on-exec, the other reads a process's I/O counters
 * from /proc.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/fs/paths.h"

extern char** environ;

namespace platform::process {
namespace {

// Must be a regular file that the real user may execute, so a directory with the execute bit is
// rejected.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The suffix compares without case: "TOOL.EXE" counts as well as "tool.exe".
bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// Tries each PATH folder in order and returns the first executable match. An empty entry stands
// for the current folder. Because the loop also runs when start equals the length, a trailing
// colon yields one: "/usr/bin:" tries "/usr/bin/name" and then "./name". Without PATH, a fixed
// list is searched.
std::optional<std::string> SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

enum class Session { Same, New };

// Starts the program with its standard output and error on outputFd (or
// inherited when -1). A program in a new session gets descriptors 0-2 only:
// ours need not be close-on-exec (sockets of the I/O library are not), and a
// long-lived child must not hold them open. Returns the child's pid, or -1.
pid_t Spawn(const std::string& file, const std::vector<std::string>& arguments, int outputFd,
            Session session = Session::Same) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outputFd >= 0) {
    // With output captured, standard input comes from /dev/null, so a child that reads input sees
    // end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (session == Session::New) {
    // Closes every descriptor from 3 up in the child, and setsid makes it the leader of a new
    // session.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  }
  pid_t pid = -1;
  const int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Gives -1 for anything but a normal exit, so a death by signal is never read as an exit status.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A bare name has no slash of either kind and no drive letter: "ffmpeg.exe" is bare,
  // "C:ffmpeg.exe" and "tools\ffmpeg.exe" are not. Only bare names are searched on PATH.
  const bool bareName = program.find_first_of("\\/") == std::string::npos &&
                        !(program.size() >= 2 && program[1] == ':');
  std::vector<std::string> candidates{program};
  // "ffmpeg.exe" gives the candidates "ffmpeg.exe" and then "ffmpeg"; the first one found wins.
  if (EndsWithExe(program)) candidates.push_back(program.substr(0, program.size() - 4));
  for (const auto& candidate : candidates) {
    if (bareName) {
      if (auto found = SearchPath(candidate)) return found;
      continue;
    }
    const auto native = fs::ToNativePath(candidate);
    // A path is used only when fs::ToNativePath gives one and it names an executable file.
    if (native && IsExecutableFile(*native)) return native;
  }
  return std::nullopt;
}

RunResult Run(const std::string& program, const std::vector<std::string>& arguments,
              std::chrono::milliseconds timeout) {
  RunResult result;
  const auto file = ResolveProgram(program);
  if (!file) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  const pid_t pid = Spawn(*file, arguments, pipeFds[1]);
  // The parent's write end is closed so that the read sees end of file once the child, and any
  // process it passed the output to, have closed theirs.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  // One deadline covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A zero from poll means the time ran out; the loop goes round and the check above sets
    // timedOut.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    else result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);

  int status = 0;
  if (result.timedOut) {
    // The killed child is reaped so it leaves no zombie; exitCode stays -1 on a time-out.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return result;
  }
  // Output closed; the program may still be ending, or may have handed its
  // output to a child of its own. Wait for it within what is left.
  for (;;) {
    // Polled every 5 ms rather than blocking, so the deadline still holds.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exitCode = ExitCodeOf(status);
  return result;
}

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  const auto file = ResolveProgram(program);
  if (!file) return false;
  const pid_t pid = Spawn(*file, arguments, -1, Session::New);
  if (pid < 0) return false;
  // The detached thread only reaps the child so that it does not stay a zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void InheritDescriptor(int fd) {
  // Setting the descriptor flags to 0 drops FD_CLOEXEC. fcntl is async-signal-safe, so this may
  // run between fork and exec.
  if (fd >= 0) fcntl(fd, F_SETFD, 0);
}

std::optional<std::uint64_t> BytesMovedBy(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::optional<std::uint64_t> read;
  std::optional<std::uint64_t> written;
  std::string key;
  std::uint64_t value = 0;
  // Reads whitespace-separated key and number pairs such as "rchar: 1000". The loop ends at the
  // first key not followed by a number.
  while (io >> key >> value) {
    if (key == "rchar:") read = value;
    if (key == "wchar:") written = value;
  }
  // Both counters are needed: rchar 1000 and wchar 500 give 1500.
  if (!read || !written) return std::nullopt;
  return *read + *written;
}

}  // namespace platform::process
