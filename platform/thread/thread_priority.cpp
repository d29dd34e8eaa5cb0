#include "platform/thread/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::thread {

namespace {

// Where PulseAudio puts its own threads when it may not use real time.
constexpr int kSoundNiceness = -11;
// RLIMIT_NICE counts niceness from 20 down: a limit of 20 + n allows -n.
constexpr int kNiceLimitBase = 20;

id_t CurrentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// The lowest niceness an unprivileged thread may take, from RLIMIT_NICE.
int LowestPermittedNiceness() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -20;
  return kNiceLimitBase - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
}

bool SetNiceness(int niceness) {
  return ::setpriority(PRIO_PROCESS, CurrentThreadId(), niceness) == 0;
}

}  // namespace

int CurrentThreadNiceness() {
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, CurrentThreadId());
  return errno == 0 ? niceness : 0;
}

bool RaiseCurrentThreadPriority() {
  const int current = CurrentThreadNiceness();
  if (current <= kSoundNiceness) return true;
  // A privileged process may take any level; others as low as their limit.
  if (SetNiceness(kSoundNiceness)) return true;
  const int permitted = std::max(LowestPermittedNiceness(), kSoundNiceness);
  return permitted < current && SetNiceness(permitted);
}

}  // namespace platform::thread
