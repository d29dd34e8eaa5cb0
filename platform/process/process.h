// Starting programs. A program always gets its arguments as a list; nothing
// goes through a shell, so no argument can change what is run.
//
// Program paths may be in the Windows form ("converttools\ffmpeg.exe"); a
// ".exe" that does not exist here falls back to the same name without it.
// A bare name ("xdg-open") is looked up on PATH.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::process {

// The Linux file that a program path names; nullopt when there is none.
TAVIX_PLATFORM_EXPORT std::optional<std::string> ResolveProgram(const std::string& program);

struct RunResult {
  bool started = false;
  bool timedOut = false;  // killed after the time-out
  int exitCode = -1;      // the exit status, or -1 when ended by a signal
  std::string output;     // standard output and error together
};

// Runs the program to its end or until timeout, whichever comes first; a
// program still running then is killed.
TAVIX_PLATFORM_EXPORT RunResult Run(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds timeout);

// Starts the program and does not wait for it; it is reaped when it ends (or
// by the system, when the caller ends first). It runs in a session of its own
// and inherits standard input, output and error only.
TAVIX_PLATFORM_EXPORT bool StartDetached(const std::string& program,
                                         const std::vector<std::string>& arguments);

// The bytes a running program has read and written so far, by its own
// count (the kernel's rchar + wchar): its work, told without asking any
// drive. Nothing when it cannot be read (the program gone, no right).
TAVIX_PLATFORM_EXPORT std::optional<std::uint64_t> BytesMovedBy(std::int64_t pid);

// For a child being set up, between fork and exec (where
// QProcess::setupChildProcess runs): the child keeps the descriptor open
// across exec, as descriptors are not by default. Async-signal-safe.
TAVIX_PLATFORM_EXPORT void InheritDescriptor(int fd);

}  // namespace platform::process
