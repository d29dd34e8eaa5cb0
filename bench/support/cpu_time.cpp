/*
 * Measures processor time as user plus system seconds: getrusage covers this process, and wait4
 * covers a forked child that runs a program to its end.
 */
#include "bench/support/cpu_time.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {
namespace {

// Joins whole seconds and microseconds, so 2 s and 500000 µs give 2.5.
double Seconds(const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; }

}  // namespace

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double RunForCpu(const std::vector<std::string>& arguments) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // execvp returns only on failure; status 127 then makes the parent return -1.
    _exit(127);
  }
  if (pid < 0) return -1.0;
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own usage, apart from this process's.
  if (wait4(pid, &status, 0, &usage) != pid) return -1.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace benchsupport
