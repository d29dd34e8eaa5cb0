// Finding running programs in the process table (/proc), and ending every
// running copy of a program by its name, as TASKKILL by image name did: each
// match is signalled by pid. Nothing goes through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::process {

// Pids of this user's processes (other than this one) whose program is named
// imageName: the base name of /proc/<pid>/exe, compared case-sensitively. A
// name ending in ".exe" also matches the same name without it, as programs
// are installed here without the suffix. Neither argv[0] (any program may
// call itself anything) nor the kernel's "comm" (cut at 15 characters) is
// looked at, and other users' processes are never taken, as TASKKILL left
// what the user had no rights to.
TAVIX_PLATFORM_EXPORT std::vector<pid_t> FindProcessesByName(const std::string& imageName);
// The same for the processes whose real user is `user`.
TAVIX_PLATFORM_EXPORT std::vector<pid_t> FindProcessesByName(const std::string& imageName, uid_t user);

// Pids of this user's processes (other than this one) whose program file
// lies in folder or below it, as the kernel names the file (links resolved).
// None when the folder does not exist.
TAVIX_PLATFORM_EXPORT std::vector<pid_t> FindProcessesRunningFrom(const std::string& folder);

// Sends SIGKILL to each process FindProcessesByName finds and waits, at most
// `wait` in all, until each has ended (a zombie counts as ended). Returns how
// many were signalled; failures to signal are skipped.
TAVIX_PLATFORM_EXPORT int KillProcessesByName(const std::string& imageName,
                                              std::chrono::milliseconds wait);

}  // namespace platform::process
