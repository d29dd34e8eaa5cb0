// The crash handler. Everything the handler needs is prepared at set-up; the
// handler itself calls only async-signal-safe functions (and backtrace, warmed
// up at set-up so that it no longer loads anything), formats numbers by hand
// into stack buffers and takes no lock, so a crash inside the allocator, the
// logger or stdio still leaves a dump.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "platform/crash/backends.h"
#include "platform/fs/paths.h"
#include "platform/text/code_page.h"
#include "platform/text/signal_safe_text.h"

namespace platform::crash {
namespace {

using text::AppendTimeStamp;
using text::CivilTime;
using text::FixedText;
using text::ToCivilTime;

// SIGABRT is included so that the abort ending an uncaught exception also leaves a dump.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// PruneDumps leaves at most this many complete dumps of the program at set-up.
constexpr std::size_t kKeptDumps = 10;
// A dump still unfinished after this many seconds is abandoned and the process ends.
constexpr unsigned kWatchdogSeconds = 5;
// Must hold the handler's frames, whose stack buffers reach several kilobytes in WriteMaps and
// WriteException.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;

// Written once at set-up, before the handlers are installed; only read after.
struct Prepared {
  // An open directory lets the handler create files with openat without building a path; -1 sends
  // the dump to standard error.
  int folderFd = -1;
  char stem[256] = {};
  // Written first in every dump; headerSize is its length, since the handler never measures
  // strings it did not format itself.
  char header[2048] = {};
  std::size_t headerSize = 0;
  // Captured at set-up because localtime is not async-signal-safe; dumps keep using this offset
  // even if it later changes.
  long utcOffsetSeconds = 0;
  faultbox::DumpCallback onDump = nullptr;
  // Indexed by signal number; PassOn restores the entry for the signal it re-raises.
  struct sigaction previous[NSIG] = {};
};
Prepared prepared;
// Read and set only under setUpLock.
bool installed = false;
std::mutex setUpLock;

alignas(16) char alternateStack[kAlternateStackBytes];

std::terminate_handler previousTerminate = nullptr;
// Only the first thread to terminate writes exceptionText.
std::atomic<bool> exceptionClaimed{false};
// Set after the text is complete, so WriteException never prints a half-written text.
std::atomic<bool> exceptionRecorded{false};
char exceptionText[1024];

// The kernel thread id of the thread writing the one dump; 0 while nobody has claimed it.
std::atomic<pid_t> writerThread{0};
std::atomic<bool> dumpFinished{false};
// Read by the watchdog so the process dies by the original signal rather than SIGALRM.
volatile sig_atomic_t signalBeingHandled = 0;

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Continues after partial writes and retries on EINTR; any other error ends the write silently,
// since the handler has nowhere to report it.
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteText(int fd, const FixedText& text) { WriteAll(fd, text.data(), text.size()); }

// Needed because a signal is blocked while its own handler runs, and raise would otherwise leave
// it pending.
void Unblock(int signalNumber) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process by the signal's default action, whatever happens next.
void DieBy(int signalNumber) {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(signalNumber, &defaultAction, nullptr);
  Unblock(signalNumber);
  raise(signalNumber);
  // Reached only if the raised signal returns, with the conventional exit status 128 plus the
  // signal number.
  _exit(128 + signalNumber);
}

void OnWatchdog(int) { DieBy(signalBeingHandled != 0 ? signalBeingHandled : SIGABRT); }

void ArmWatchdog() {
  struct sigaction action {};
  action.sa_handler = OnWatchdog;
  sigemptyset(&action.sa_mask);
  // Runs on the alternate stack like the fatal handler, since the fault may have been a stack
  // overflow.
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGALRM, &action, nullptr);
  // SIGALRM may be blocked on the crashing thread; unblocking makes sure the watchdog can fire.
  Unblock(SIGALRM);
  alarm(kWatchdogSeconds);
}

// Restores the action the program had before and sends the signal again: it
// arrives when the handler returns, so the process ends by its own signal (or
// the earlier handler runs).
void PassOn(int signalNumber) {
  struct sigaction action = prepared.previous[signalNumber];
  // An ignored fatal signal would let the process carry on after the dump, so SIG_IGN becomes the
  // default action, which ends it.
  if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) action.sa_handler = SIG_DFL;
  sigaction(signalNumber, &action, nullptr);
  raise(signalNumber);
}

void WriteThreadName(int fd) {
  char name[64] = {};
  ssize_t length = -1;
  // If the name cannot be read, length stays -1 and the line shows an empty name.
  const int comm = openat(AT_FDCWD, "/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
  if (comm >= 0) {
    length = read(comm, name, sizeof name - 1);
    close(comm);
  }
  while (length > 0 && (name[length - 1] == '\n' || name[length - 1] == '\0')) --length;
  char line[128];
  FixedText text(line, sizeof line);
  text.Append("thread: ").Append(name, length > 0 ? static_cast<std::size_t>(length) : 0).Append("\n");
  WriteText(fd, text);
}

void WriteSignal(int fd, int signalNumber, const siginfo_t* info) {
  char line[256];
  FixedText text(line, sizeof line);
  text.Append("signal: ").Append(SignalName(signalNumber)).Append(" (").Decimal(signalNumber).Append(")\n");
  text.Append("si_code: ").Decimal(info ? info->si_code : 0).Append("\n");
  if (info && info->si_code <= 0) {
    // Sent by a process (kill, raise, abort), not raised by the processor.
    text.Append("sender: pid ").Decimal(info->si_pid).Append(" uid ").Decimal(info->si_uid).Append("\n");
  } else if (info) {
    text.Append("fault address: ").Hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).Append("\n");
  }
  WriteText(fd, text);
}

void WriteException(int fd) {
  char line[1200];
  FixedText text(line, sizeof line);
  text.Append("exception: ").Append(exceptionRecorded ? exceptionText : "none").Append("\n");
  WriteText(fd, text);
}

void WriteRegisters(int fd, const void* context) {
  char lines[1024];
  FixedText text(lines, sizeof lines);
  text.Append("registers:\n");
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegisters[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX},
                    {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP},
                    {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},
                    {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},
                    {"rip", REG_RIP}, {"eflags", REG_EFL}};
  // A null context prints every register as zero.
  const auto* machine = context ? &static_cast<const ucontext_t*>(context)->uc_mcontext : nullptr;
  int column = 0;
  for (const auto& reg : kRegisters) {
    // Four registers per line: the 18 entries fill four lines and leave two on a fifth, which the
    // check after the loop ends with a newline.
    if (column++ % 4 != 0) text.Append("  ");
    text.Append(reg.name).Append(" ");
    text.Hex(machine ? static_cast<std::uint64_t>(machine->gregs[reg.index]) : 0);
    if (column % 4 == 0) text.Append("\n");
  }
  if (column % 4 != 0) text.Append("\n");
#else
  (void)context;
  text.Append("(not recorded on this processor)\n");
#endif
  WriteText(fd, text);
}

void WriteFrames(int fd) {
  WriteAll(fd, "frames:\n", 8);
  void* frames[kMaxFrames];
  // Safe here only because set-up called backtrace once; backtrace_symbols_fd writes to the
  // descriptor without allocating.
  const int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
}

// The memory map lets addr2line turn the frames into functions and lines.
void WriteMaps(int fd) {
  WriteAll(fd, "maps:\n", 6);
  const int maps = openat(AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char chunk[4096];
  for (;;) {
    // Copied in 4096-byte chunks until end of file or an error other than EINTR.
    const ssize_t got = read(maps, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    WriteAll(fd, chunk, static_cast<std::size_t>(got));
  }
  close(maps);
}

// Encodes UTF-8 by hand because the code-page functions are not async-signal-safe: U+00E9 becomes
// 0xC3 0xA9, from 0xC0 | (0xE9 >> 6) and 0x80 | (0xE9 & 0x3F).
void WriteCallbackText(int fd, const wchar_t* wide) {
  char line[1024];
  FixedText text(line, sizeof line);
  text.Append("callback: ");
  for (; wide && *wide; ++wide) {
    const auto code = static_cast<std::uint32_t>(*wide);
    char utf8[4];
    std::size_t length;
    if (code < 0x80) {
      utf8[0] = static_cast<char>(code);
      length = 1;
    } else if (code < 0x800) {
      utf8[0] = static_cast<char>(0xC0 | (code >> 6));
      utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
      length = 2;
    } else if (code < 0x10000) {
      utf8[0] = static_cast<char>(0xE0 | (code >> 12));
      utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
      length = 3;
    } else {
      utf8[0] = static_cast<char>(0xF0 | ((code >> 18) & 0x07));
      utf8[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8[3] = static_cast<char>(0x80 | (code & 0x3F));
      length = 4;
    }
    text.Append(utf8, length);
  }
  text.Append("\n");
  WriteText(fd, text);
}

void WriteDump(int signalNumber, const siginfo_t* info, const void* context) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Shifts UTC by the offset captured at set-up, since no time-zone lookup may run here.
  const CivilTime local = ToCivilTime(static_cast<std::int64_t>(now.tv_sec) + prepared.utcOffsetSeconds);
  char nameBuffer[384];
  FixedText name(nameBuffer, sizeof nameBuffer);
  name.Append(prepared.stem).Append("_");
  AppendTimeStamp(name, local);
  // The name is the stem, the local time stamp and the process id; partName adds .part while the
  // dump is being written.
  name.Append("_").Decimal(getpid()).Append(".dmp");
  char partBuffer[400];
  FixedText partName(partBuffer, sizeof partBuffer);
  partName.Append(name.data()).Append(".part");

  int fd = -1;
  if (prepared.folderFd >= 0) {
    // O_TRUNC clears a leftover file of the same name; 0600 keeps the dump readable by its owner
    // only.
    fd = openat(prepared.folderFd, partName.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  const bool toFile = fd >= 0;
  // Without a folder, or when the file cannot be created, the same text goes to standard error.
  if (!toFile) fd = STDERR_FILENO;

  WriteAll(fd, prepared.header, prepared.headerSize);
  char line[256];
  FixedText ids(line, sizeof line);
  ids.Append("time: ");
  AppendTimeStamp(ids, local);
  ids.Append(" local, ").Decimal(now.tv_sec).Append(" since 1970 UTC\n");
  ids.Append("pid: ").Decimal(getpid()).Append("\n");
  ids.Append("tid: ").Decimal(gettid()).Append("\n");
  WriteText(fd, ids);
  WriteThreadName(fd);
  WriteSignal(fd, signalNumber, info);
  WriteException(fd);
  WriteRegisters(fd, context);
  WriteFrames(fd);
  WriteMaps(fd);
  WriteAll(fd, "end of dump\n", 12);

  // Complete now: a callback that blocks or crashes cannot take the dump.
  if (toFile) renameat(prepared.folderFd, partName.data(), prepared.folderFd, name.data());
  // Written to the open descriptor, so it ends up in the renamed file after the complete dump.
  if (prepared.onDump) WriteCallbackText(fd, prepared.onDump());
  if (toFile) close(fd);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void* context) {
  const pid_t self = gettid();
  pid_t writer = 0;
  // The first thread to store its id writes the dump; any other fatal signal meets a non-zero
  // writer.
  if (!writerThread.compare_exchange_strong(writer, self)) {
    if (writer == self) DieBy(signalNumber);  // a fault inside the handler
    // Another thread writes the one dump; the process ends when it is done.
    while (!dumpFinished) {
      struct timespec pause {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    PassOn(signalNumber);
    return;
  }
  // Set before the watchdog is armed so that OnWatchdog always sees the signal being handled.
  signalBeingHandled = signalNumber;
  ArmWatchdog();
  WriteDump(signalNumber, info, context);
  dumpFinished = true;
  // Cancels the watchdog only after the dump is done.
  alarm(0);
  PassOn(signalNumber);
}

// An uncaught exception ends in abort(); its type and text are kept here for
// the dump the abort will write.
void OnTerminate() {
  if (!exceptionClaimed.exchange(true)) {
    FixedText text(exceptionText, sizeof exceptionText);
    // Null when terminate was called with no active exception.
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = -1;
      // Demangling allocates, which is allowed here since this runs before abort raises the
      // signal, not inside the handler.
      char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      text.Append(status == 0 && readable ? readable : type->name());
      std::free(readable);
      try {
        // Rethrowing the current exception is the only way to reach what() on a std::exception;
        // other types keep just their name.
        throw;
      } catch (const std::exception& exception) {
        text.Append(": ").Append(exception.what());
      } catch (...) {
      }
    } else {
      text.Append("(terminate without an exception)");
    }
    exceptionRecorded = true;
  }
  if (previousTerminate) previousTerminate();
  // abort raises SIGABRT, whose dump then includes the text recorded above.
  std::abort();
}

std::string ToUtf8(const char16_t* field, std::size_t capacity) {
  std::string text;
  text::FromWide(FieldText(field, capacity), text::CodePage::Utf8, &text);
  return text;
}

// All conversions from UTF-16 happen here at set-up, since the code-page functions cannot run in
// the handler.
void PrepareHeader(const std::string& programPath, const faultbox::CrashReportInfo& info) {
  FixedText header(prepared.header, sizeof prepared.header);
  header.Append("crash dump\n");
  header.Append("program: ").Append(programPath.c_str()).Append("\n");
  header.Append("version: ").Append(ToUtf8(info.fileVersion, 64).c_str()).Append("\n");
  header.Append("key: ").Append(ToUtf8(info.appKey, 64).c_str()).Append("\n");
  header.Append("machine id: ").Append(ToUtf8(info.machineId, 64).c_str()).Append("\n");
  prepared.headerSize = header.size();
}

// Keeps the newest dumps of this program (names sort by time) and removes
// parts a handler could not finish.
void PruneDumps(const std::string& folder, const std::string& stem) {
  namespace stdfs = std::filesystem;
  std::error_code error;
  std::vector<std::string> dumps;
  const std::string prefix = stem + "_";
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto endsWith = [&name](const std::string& suffix) {
      return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".dmp.part")) {
      stdfs::remove(it->path(), error);
      error.clear();
    } else if (endsWith(".dmp")) {
      dumps.push_back(name);
    }
  }
  if (dumps.size() <= kKeptDumps) return;
  std::sort(dumps.begin(), dumps.end());
  for (std::size_t i = 0; i + kKeptDumps < dumps.size(); ++i) stdfs::remove(stdfs::path(folder) / dumps[i], error);
}

long LocalUtcOffsetSeconds() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

int InstallLinuxCrashHandler(const std::string& nativeFolder, const faultbox::CrashReportInfo& info,
                             faultbox::DumpCallback onDump) {
  std::lock_guard<std::mutex> hold(setUpLock);
  // A second registration changes nothing and returns -1.
  if (installed) return -1;  // the handler serves one registration per process

  const std::string programPath = fs::ProgramFilePath();
  std::string stem = fs::FileName(programPath);
  const auto dot = stem.rfind('.');
  // Only a dot after the first character counts, so "tool.bin" becomes "tool" while ".hidden"
  // stays whole; an empty name falls back to "program".
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  FixedText(prepared.stem, sizeof prepared.stem).Append(stem.empty() ? "program" : stem.c_str());
  PrepareHeader(programPath, info);
  prepared.utcOffsetSeconds = LocalUtcOffsetSeconds();
  prepared.onDump = onDump;
  if (!nativeFolder.empty()) {
    prepared.folderFd = open(nativeFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Pruning runs only when the folder could be opened, since the handler can write nothing there
    // otherwise.
    if (prepared.folderFd >= 0) PruneDumps(nativeFolder, prepared.stem);
  }

  // A stack overflow on this thread still finds room for the handler.
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  // Applies only to the calling thread; other threads keep their normal stack for the handler.
  sigaltstack(&stack, nullptr);

  // The first backtrace loads the unwinder (and allocates): never in the handler.
  void* warmUp[4];
  backtrace(warmUp, 4);

  // The handler it replaces is kept and called by OnTerminate.
  previousTerminate = std::set_terminate(OnTerminate);

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // While the dump is written, a second fault of this thread ends it at once.
  for (int signalNumber : kFatalSignals) sigaddset(&action.sa_mask, signalNumber);
  // Each earlier action is saved into the slot that PassOn restores.
  for (int signalNumber : kFatalSignals) sigaction(signalNumber, &action, &prepared.previous[signalNumber]);
  installed = true;
  // Success requires an open folder; without one the handlers are still installed and dumps go to
  // standard error.
  return prepared.folderFd >= 0 ? 0 : -1;
}

}  // namespace platform::crash
