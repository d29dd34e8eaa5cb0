// A small program that registers for crash reports as the recorder does and
// then fails on command, so tests can watch what a real crash leaves behind.
//
//   crash_test_program <dump folder> <log folder> <fault> [file for stderr]
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/crash/faultbox.h"
#include "platform/log/logging.h"

namespace crashprogram {

// Being volatile, these values cannot be folded away by the compiler, so the null write, the
// division by zero and the stores really take place.
int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int sink = 0;

// noinline and noclone keep each fault in its own named function, so the dump's frames resolve to
// the names the test table expects.
__attribute__((noinline, noclone)) void WriteThroughNull() { *nowhere = 42; }

__attribute__((noinline, noclone)) void CallAbort() { std::abort(); }

// The exception leaves a std::thread body uncaught, which calls std::terminate, so the process
// ends by SIGABRT.
__attribute__((noinline, noclone)) void ThrowFromWorker() { throw std::runtime_error("worker gave up"); }

__attribute__((noinline, noclone)) void DivideByZero() { sink = 7 / zero; }

// Each call keeps a 512-byte frame alive across the recursive call, so the stack keeps growing
// until the overflow faults with SIGSEGV.
__attribute__((noinline, noclone)) int RecurseForever(int depth) {
  if (zero == 1) return 0;  // never: only keeps the compiler from calling this endless
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  const int below = RecurseForever(depth + 1);
  asm volatile("" : : "r"(frame) : "memory");  // the frame stays, so the call is no loop
  return below + frame[0];
}

// Linux thread names hold at most 15 characters; "crash-worker" fits.
void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The join keeps main waiting until the worker has faulted.
void OnWorker(void (*fault)()) {
  std::thread worker([fault] {
    NameThisThread("crash-worker");
    fault();
  });
  worker.join();
}

// Each thread spins until both have started, so both fault at almost the same moment. Neither is
// named, so each carries the program's name, as the table expects.
void TwoThreadsAtOnce() {
  std::atomic<int> ready{0};
  auto body = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    WriteThroughNull();
  };
  std::thread first(body);
  std::thread second(body);
  first.join();
  second.join();
}

// Logs with the macro meant for use inside a signal handler, then returns the text the dump ends
// with as its callback line.
const wchar_t* OnDump() {
  TLOG_IN_SIGNAL_HANDLER(3, "TavixRecorder crashed");
  return L"TavixRecorder crashed";
}

const wchar_t* OnDumpNeverReturns() {
  // Waits for signals forever, so the callback never hands back any text.
  for (;;) pause();
}

const wchar_t* OnDumpCrashes() {
  // Faults inside the callback itself, on top of the crash being reported.
  WriteThroughNull();
  return L"unreachable";
}

}  // namespace crashprogram

int main(int argc, char** argv) {
  using namespace crashprogram;
  // Three arguments are required: the dump folder, the log folder and the fault.
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <dump folder> <log folder> <fault> [stderr file]\n", argv[0]);
    return 2;
  }
  // The tests want the dump, not a core file.
  struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (argc > 4) {
    // Stderr is redirected before the crash handler is set up, so a dump that cannot go to its
    // folder lands in this file.
    const int fd = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
  }
  InitLogger("crash_test_program", argv[2], 1024, 10);
  const std::string fault = argv[3];

  // The header fields that the table test reads back from the dump.
  faultbox::CrashReportInfo info{};
  platform::crash::CopyToField(info.appKey, 64, L"0123456789abcdef0123456789abcdef01234567");
  platform::crash::CopyToField(info.fileVersion, 64, L"1.2.3.4");
  platform::crash::CopyToField(info.machineId, 64, L"92109175419fc3d56f331898c8ada9a6");
  // Widens each byte of the path to one wide character.
  const std::wstring folder(argv[1], argv[1] + std::strlen(argv[1]));
  faultbox::DumpCallback callback = OnDump;
  if (fault == "callback-never-returns") callback = OnDumpNeverReturns;
  if (fault == "callback-crashes") callback = OnDumpCrashes;
  // Must run before any fault so that the crash is reported.
  faultbox::InitSDK(folder.c_str(), info, callback);

  // "callback-crashes" aborts, and its callback then faults while the dump is being written.
  const std::map<std::string, void (*)()> faults = {
      {"set-up-only", [] {}},
      {"null-write", WriteThroughNull},
      {"abort", CallAbort},
      {"thread-exception", [] { OnWorker(ThrowFromWorker); }},
      {"divide-by-zero", DivideByZero},
      {"stack-overflow", [] { sink = RecurseForever(0); }},
      {"worker-fault", [] { OnWorker(WriteThroughNull); }},
      {"two-threads", TwoThreadsAtOnce},
      {"callback-never-returns", WriteThroughNull},
      {"callback-crashes", CallAbort},
  };
  const auto chosen = faults.find(fault);
  // An unknown fault exits with 2, the same as a usage error.
  if (chosen == faults.end()) return 2;
  chosen->second();
  // Reached only when the chosen action did not end the process, as with set-up-only.
  return 0;
}
