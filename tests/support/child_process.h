// Test helpers: run a program as a child with extra environment, wait for it
// with a bound, and poll for a condition with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Starts program with arguments; environment entries are added to (or
  // replace those of) the test's own environment.
  // With pipeStdio, the test writes the child's standard input and reads its
  // standard output (WriteLine, Output, WaitForOutput). With errorFile, the
  // child's standard error goes to the end of that file.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {},
               bool pipeStdio = false, const std::string& errorFile = {});
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status once the child has ended within timeout; nullopt while it
  // runs. A child ended by a signal gives 128 + the signal's number.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);

  void Signal(int signalNumber);

  // Piped children only. WriteLine adds the newline; false when the child
  // no longer reads.
  bool WriteLine(const std::string& line);
  // Everything the child printed so far.
  std::string Output();
  // Waits until text stands at least count times in the output.
  bool WaitForOutput(const std::string& text, std::size_t count,
                     std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string output_;
};

// Runs body in a forked copy of this process, for a call that might wait for
// good: body's result is the child's exit status, nullopt when the child
// still ran after timeout (it is then killed).
std::optional<int> RunForkedWithin(std::chrono::milliseconds timeout, const std::function<int()>& body);

// Calls condition every few milliseconds until it holds or timeout passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// The kernel's id of the calling thread, for ThreadEnded.
pid_t CurrentThreadId();
// Waits until the thread of this process with that id has ended (a worker
// that was told to stop is gone); false when it still runs after timeout.
bool ThreadEnded(pid_t threadId, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The content of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Every file below folder (recursively), sorted.
std::vector<std::string> ListFiles(const std::string& folder);

// Folder of the built programs: TAVIX_BIN_DIR, else the test's own folder.
std::string BinaryFolder();

// A name no other test process uses at the same time.
std::string UniqueName(const std::string& prefix);

}  // namespace testsupport
