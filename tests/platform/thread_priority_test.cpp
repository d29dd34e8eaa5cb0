#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/thread/thread_priority.h"

namespace {

using platform::thread::CurrentThreadNiceness;
using platform::thread::RaiseCurrentThreadPriority;

// Where PulseAudio's own threads run when they may not use real time.
constexpr int kSoundNiceness = -11;
// RLIMIT_NICE counts from 20 down: 20 + n lets an unprivileged thread take -n.
constexpr rlim_t kNiceLimitBase = 20;
constexpr uid_t kNobody = 65534;

// The niceness the kernel reports for one thread of this process, read from
// outside that thread, so the test does not trust the facility's own reading.
int TaskNiceness(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name (field 2) may hold spaces; the fields after it do not.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // Field 19 is the niceness; the stream starts at field 3.
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct Outcome {
  bool raised = false;
  int niceness = 0;  // the raised thread's, seen from the main thread
};

// Raises a new thread, and reads its niceness while it still runs.
Outcome RaiseAThread() {
  Outcome outcome;
  int readBack = 0;
  pid_t tid = 0;
  bool readDone = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread raised([&] {
    const bool result = RaiseCurrentThreadPriority();
    std::unique_lock<std::mutex> lock(mutex);
    outcome.raised = result;
    readBack = CurrentThreadNiceness();
    tid = ThreadId();
    changed.notify_all();
    changed.wait(lock, [&] { return readDone; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return tid != 0; });
    outcome.niceness = TaskNiceness(tid);
    readDone = true;
    changed.notify_all();
  }
  raised.join();
  EXPECT_EQ(readBack, outcome.niceness);
  return outcome;
}

// Runs body in a child process, where limits and users may change without
// touching the test; its failures end the child with a non-zero status.
void InChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

// Leaves the child with no privilege, and RLIMIT_NICE at limit.
void BecomeUnprivileged(rlim_t limit) {
  const rlimit nice{limit, limit};
  ASSERT_EQ(::setrlimit(RLIMIT_NICE, &nice), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::setresgid(kNobody, kNobody, kNobody), 0);
    ASSERT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
  }
}

// Whether this process may set RLIMIT_NICE to limit: raising its hard limit
// takes CAP_SYS_RESOURCE, which a container's root may lack.
bool NiceLimitCanBe(rlim_t limit) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit nice{limit, limit};
    ::_exit(::setrlimit(RLIMIT_NICE, &nice) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(ThreadPriorityTest, APrivilegedThreadTakesTheSoundLevelAloneAndForNewThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, which may take any niceness";
  InChild([] {
    const int ordinary = CurrentThreadNiceness();
    ASSERT_GT(ordinary, kSoundNiceness);
    const Outcome outcome = RaiseAThread();
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.niceness, kSoundNiceness);
    EXPECT_EQ(TaskNiceness(ThreadId()), ordinary);
    EXPECT_EQ(RaiseAThread().niceness, kSoundNiceness);
    int fresh = 0;
    std::thread([&] { fresh = TaskNiceness(ThreadId()); }).join();
    EXPECT_EQ(fresh, ordinary);
  });
}

// A limit that allows less than the sound level.
constexpr int kPermitted = -5;
constexpr rlim_t kLimit = kNiceLimitBase - kPermitted;

TEST(ThreadPriorityTest, WithoutPrivilegeAThreadGoesAsLowAsTheNiceLimitAllows) {
  if (!NiceLimitCanBe(kLimit)) GTEST_SKIP() << "RLIMIT_NICE cannot be raised to " << kLimit;
  InChild([] {
    BecomeUnprivileged(kLimit);
    const int ordinary = CurrentThreadNiceness();
    ASSERT_GT(ordinary, kPermitted);
    const Outcome outcome = RaiseAThread();
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.niceness, kPermitted);
    EXPECT_EQ(TaskNiceness(ThreadId()), ordinary);
  });
}

TEST(ThreadPriorityTest, WithoutPrivilegeOrNiceLimitTheThreadStaysAsItWas) {
  InChild([] {
    BecomeUnprivileged(0);
    const int ordinary = CurrentThreadNiceness();
    const Outcome outcome = RaiseAThread();
    EXPECT_FALSE(outcome.raised);
    EXPECT_EQ(outcome.niceness, ordinary);
  });
}

TEST(ThreadPriorityTest, AThreadAlreadyAboveTheSoundLevelIsNotLowered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start below the sound level";
  InChild([] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, ThreadId(), kSoundNiceness - 4), 0);
    const Outcome outcome = RaiseAThread();
    EXPECT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.niceness, kSoundNiceness - 4);
  });
}

}  // namespace
