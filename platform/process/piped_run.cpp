/*
 * Runs a program with its standard output on a pipe, while a separate reader thread drains that
 * pipe and the calling thread blocks in waitpid. ReadUntilEnd hands each chunk to onChunk and then
 * calls onOutputEnd. RunWithPipedOutput joins the reader before it returns, so the handlers, taken
 * by reference, are never used after it. When no pipe can be made the program still runs with the
 * caller's output, and no reader starts.
 */
#include "platform/process/piped_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process/process.h"

extern char** environ;

namespace platform::process {
namespace {

// Reads at most kPipeChunkBytes per call and retries a read cut short by a signal. It stops at end
// of file or on any other read error, and onOutputEnd is still called once then.
void ReadUntilEnd(int fd, const PipedRunHandlers& handlers) {
  char buffer[kPipeChunkBytes];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (handlers.onChunk) handlers.onChunk(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  close(fd);
  if (handlers.onOutputEnd) handlers.onOutputEnd();
}

}  // namespace

PipedRunResult RunWithPipedOutput(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const PipedRunHandlers& handlers) {
  PipedRunResult result;
  const auto file = ResolveProgram(program);
  if (!file) {
    result.startError = ENOENT;
    return result;
  }

  int pipeFds[2] = {-1, -1};
  // The pipe is close-on-exec, so the child keeps only the copy placed on descriptor 1.
  result.outputCaptured = pipe2(pipeFds, O_CLOEXEC) == 0;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file->c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (result.outputCaptured) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, file->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child holds the write end now, so the reader sees the end of the
  // output when the child (and whatever it handed the output to) ends.
  if (result.outputCaptured) close(pipeFds[1]);
  if (error != 0) {
    if (result.outputCaptured) close(pipeFds[0]);
    result.startError = error;
    return result;
  }
  result.started = true;

  std::thread reader;
  if (result.outputCaptured) {
    reader = std::thread([fd = pipeFds[0], &handlers] { ReadUntilEnd(fd, handlers); });
  }
  int status = 0;
  // The child is waited for first and the reader joined after, so the reader keeps going while a
  // descendant still holds the output open.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (reader.joinable()) reader.join();
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signalNumber = WTERMSIG(status);
  }
  return result;
}

}  // namespace platform::process
