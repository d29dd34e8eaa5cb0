#include "platform/thread/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::thread {

namespace {
// Linux keeps the niceness per thread: the thread's id addresses it alone.
id_t CurrentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }
}  // namespace

bool LowerCurrentThreadPriority(int steps) {
  const int target = std::min(19, CurrentThreadNiceness() + std::clamp(steps, 1, 19));
  return ::setpriority(PRIO_PROCESS, CurrentThreadId(), target) == 0;
}

int CurrentThreadNiceness() {
  errno = 0;
  const int niceness = ::getpriority(PRIO_PROCESS, CurrentThreadId());
  return errno == 0 ? niceness : 0;
}

}  // namespace platform::thread
