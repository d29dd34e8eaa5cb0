/*
 * Children are started with posix_spawn, with the test's own environment merged with the given
 * entries, and optionally with pipes on standard input and output. The parent's end of the output
 * pipe is non-blocking, so Output only gathers what has already arrived. WaitFor, WaitForOutput,
 * RunForkedWithin and ThreadEnded all poll through WaitUntil, which checks a condition every 10 ms
 * up to a deadline. Small helpers for temporary folders, file reading, the programs' folder and
 * unique names sit beside it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           bool pipeStdio, const std::string& errorFile) {
  // The map drops environ entries without '=' and lets the given entries replace inherited ones of
  // the same name.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp and argv point into envText and argText, which must outlive the posix_spawn call below.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> argText{program};
  argText.insert(argText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  // O_CLOEXEC keeps the parent's ends out of the child; the copies that dup2 makes on 0 and 1 do
  // not carry the flag, so only those reach the program.
  if (pipeStdio && pipe2(toChild, O_CLOEXEC) == 0 && pipe2(fromChild, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  }
  if (!errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so the child sees end of input once stdinFd_ is closed,
  // and reads see end of file once the child's copy is closed.
  if (toChild[0] >= 0) close(toChild[0]);
  if (fromChild[1] >= 0) close(fromChild[1]);
  stdinFd_ = toChild[1];
  stdoutFd_ = fromChild[0];
  // Non-blocking, so Output returns at once when nothing is waiting.
  if (stdoutFd_ >= 0) fcntl(stdoutFd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Only a child not yet reaped by WaitFor is killed, since its pid may be reused after reaping.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdinFd_ >= 0) close(stdinFd_);
  if (stdoutFd_ >= 0) close(stdoutFd_);
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (stdinFd_ < 0) return false;
  const std::string text = line + "\n";
  // A child that has gone must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // A short write counts as failure.
  return write(stdinFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string ChildProcess::Output() {
  if (stdoutFd_ >= 0) {
    char chunk[4096];
    ssize_t got;
    // Reads until end of file, or until the non-blocking read has nothing more; output_ keeps
    // everything, so each call returns the whole history.
    while ((got = read(stdoutFd_, chunk, sizeof chunk)) > 0) {
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  return output_;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::size_t count,
                                 std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        const std::string output = Output();
        std::size_t found = 0;
        // Counts non-overlapping matches: "ab" stands three times in "ababab", "aa" once in "aaa".
        for (auto at = output.find(text); at != std::string::npos;
             at = output.find(text, at + text.size())) {
          ++found;
        }
        return found >= count;
      },
      timeout);
}

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  WaitUntil(
      [this] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A child killed by SIGKILL (9) gives 137; once set, status_ is returned without waiting
        // again.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return status_;
}

std::optional<int> RunForkedWithin(std::chrono::milliseconds timeout, const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit keeps the copy from running exit handlers or flushing stdio buffers it shares with the
  // parent; only the low 8 bits of body's result reach the parent.
  if (pid == 0) _exit(body());
  if (pid < 0) return std::nullopt;
  int status = 0;
  // On timeout the child is killed and then reaped, so it does not linger as a zombie.
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::Signal(int signalNumber) {
  if (pid_ > 0 && !status_) kill(pid_, signalNumber);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so a zero timeout still checks it once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t CurrentThreadId() { return gettid(); }

bool ThreadEnded(pid_t threadId, std::chrono::milliseconds timeout) {
  const std::string entry = "/proc/self/task/" + std::to_string(threadId);
  // A thread's entry under /proc/self/task exists while the thread lives.
  return WaitUntil([&] { return !std::filesystem::exists(entry); }, timeout);
}

TempFolder::TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavix-test-XXXXXX";
  // mkdtemp fills in the X's in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  // An error, at the start or during the walk, ends the walk with what was found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string BinaryFolder() {
  if (const char* folder = std::getenv("TAVIX_BIN_DIR")) return folder;
  // Tests are built beside the programs.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> sequence{0};
  // The pid keeps processes apart and the atomic counter keeps calls apart: "run-1234-0", then
  // "run-1234-1".
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(sequence.fetch_add(1));
}

}  // namespace testsupport
