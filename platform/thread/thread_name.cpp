#include "platform/thread/thread_name.h"

#include <pthread.h>

namespace platform::thread {

namespace {
// The kernel's limit (TASK_COMM_LEN) less the terminating zero.
constexpr std::size_t kMaxNameBytes = 15;
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, kMaxNameBytes).c_str());
}

std::string CurrentThreadName() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) return {};
  return buffer;
}

}  // namespace platform::thread
