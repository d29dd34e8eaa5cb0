// Ending every running copy of a program by its name, as TASKKILL by image
// name did: the process table (/proc) is scanned and each match is signalled
// by pid. Nothing goes through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::process {

// Pids of the processes (other than this one) whose program is named
// imageName: the base name of /proc/<pid>/exe, or of argv[0] (either '/' or
// '\' separates folders there), compared case-sensitively. A name ending in
// ".exe" also matches the same name without it, as programs are installed
// here without the suffix. The kernel's "comm" is not used: it is cut at 15
// characters.
TAVIX_PLATFORM_EXPORT std::vector<pid_t> FindProcessesByName(const std::string& imageName);

// Sends SIGKILL to each process FindProcessesByName finds and waits, at most
// `wait` in all, until each has ended (a zombie counts as ended). Returns how
// many were signalled; failures to signal are skipped.
TAVIX_PLATFORM_EXPORT int KillProcessesByName(const std::string& imageName,
                                              std::chrono::milliseconds wait);

}  // namespace platform::process
