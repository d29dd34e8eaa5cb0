#include "platform/sync/named_event.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/silent_peer.h"

namespace {

using platform::sync::NamedEvent;
using testsupport::SilentPeer;
using namespace std::chrono_literals;

std::unique_ptr<NamedEvent> Open(const std::string& name, NamedEvent::Opened expected) {
  NamedEvent::Opened opened = NamedEvent::Opened::Failed;
  auto event = NamedEvent::Create(name, &opened);
  EXPECT_EQ(opened, expected) << name;
  return event;
}

TEST(NamedEvent, FirstCreatesSecondFindsItAndSignalsTheOwner) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto waited = std::async(std::launch::async, [&] { return owner->Wait(); });
  auto second = Open(name, NamedEvent::Opened::Existing);
  ASSERT_TRUE(second->Set());
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waited.get(), NamedEvent::WaitResult::Signalled);
}

// Auto-reset: signals that arrive while one is pending are one; a signal
// after the wait took them releases the next wait.
TEST(NamedEvent, SignalsPendingTogetherReleaseOneWait) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto other = Open(name, NamedEvent::Opened::Existing);
  auto another = Open(name, NamedEvent::Opened::Existing);
  ASSERT_TRUE(other->Set());
  ASSERT_TRUE(owner->Set());
  ASSERT_TRUE(another->Set());
  ASSERT_TRUE(other->Set());
  EXPECT_EQ(owner->Wait(), NamedEvent::WaitResult::Signalled);
  auto second = std::async(std::launch::async, [&] { return owner->Wait(); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(another->Set());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), NamedEvent::WaitResult::Signalled);
  auto third = std::async(std::launch::async, [&] { return owner->Wait(); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  owner->Close();
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(third.get(), NamedEvent::WaitResult::Closed);
}

TEST(NamedEvent, CloseEndsABlockedWaitAndLaterWaits) {
  auto owner = Open(testsupport::UniqueName("Global\\Test"), NamedEvent::Opened::Created);
  auto waited = std::async(std::launch::async, [&] { return owner->Wait(); });
  owner->Close();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waited.get(), NamedEvent::WaitResult::Closed);
  EXPECT_EQ(owner->Wait(), NamedEvent::WaitResult::Closed);
}

TEST(NamedEvent, NamesAreFreedWhenTheOwnerIsDestroyed) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  Open(name, NamedEvent::Opened::Created).reset();
  EXPECT_TRUE(Open(name, NamedEvent::Opened::Created));
}

TEST(NamedEvent, SignalWithoutOwnerFails) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto other = Open(name, NamedEvent::Opened::Existing);
  owner.reset();
  EXPECT_FALSE(other->Set());
}

// Ends the owner's wait when a test leaves early, before the wait's future
// is destroyed (which would wait for it).
struct CloseWhenDone {
  NamedEvent& event;
  ~CloseWhenDone() { event.Close(); }
};

// Peers that connect and never send their byte are waited for side by side,
// each until its own time-out: a real signal behind twenty of them (twenty
// seconds if they were waited for one after another) is taken at once.
TEST(NamedEvent, SilentPeersDoNotHoldUpARealSignal) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto waited = std::async(std::launch::async, [&] { return owner->Wait(); });
  CloseWhenDone closer{*owner};
  std::vector<std::unique_ptr<SilentPeer>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<SilentPeer>(name));
    ASSERT_TRUE(silent.back()->connected());
  }
  auto launch = Open(name, NamedEvent::Opened::Existing);
  ASSERT_TRUE(launch->Set());
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), NamedEvent::WaitResult::Signalled);
}

// A silent peer is let go at its time-out while the owner waits, and its
// silence signals nothing.
TEST(NamedEvent, ASilentPeerIsHungUpOnAndSignalsNothing) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto waited = std::async(std::launch::async, [&] { return owner->Wait(); });
  CloseWhenDone closer{*owner};
  SilentPeer silent(name);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.HungUpWithin(20s));
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
  owner->Close();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waited.get(), NamedEvent::WaitResult::Closed);
}

// Runs body in a forked child that reports through a pipe and then waits to
// be killed; returns its pid once it has reported.
pid_t ForkOwner(const std::string& name) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    NamedEvent::Opened opened = NamedEvent::Opened::Failed;
    auto event = NamedEvent::Create(name, &opened);
    const char report = opened == NamedEvent::Opened::Created ? 'C' : 'X';
    if (write(ready[1], &report, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char report = 0;
  const bool ok = read(ready[0], &report, 1) == 1 && report == 'C';
  close(ready[0]);
  return ok ? pid : -1;
}

TEST(NamedEvent, AKilledOwnerFreesTheName) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  const pid_t pid = ForkOwner(name);
  ASSERT_GT(pid, 0);
  Open(name, NamedEvent::Opened::Existing);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(Open(name, NamedEvent::Opened::Created));
}

TEST(NamedEvent, NamespaceKeepsSetsOfNamesApart) {
  const std::string name = testsupport::UniqueName("Global\\Test");
  setenv("TAVIX_SYNC_NAMESPACE", "one", 1);
  auto first = Open(name, NamedEvent::Opened::Created);
  setenv("TAVIX_SYNC_NAMESPACE", "two", 1);
  auto second = Open(name, NamedEvent::Opened::Created);
  unsetenv("TAVIX_SYNC_NAMESPACE");
}

TEST(NamedEvent, AnotherUsersProcessCannotSignal) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const std::string name = testsupport::UniqueName("Global\\Test");
  auto owner = Open(name, NamedEvent::Opened::Created);
  auto waited = std::async(std::launch::async, [&] { return owner->Wait(); });
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    NamedEvent::Opened opened = NamedEvent::Opened::Failed;
    auto event = NamedEvent::Create(name, &opened);
    // The owner is root's: it must not be signalled from here.
    _exit(opened == NamedEvent::Opened::Existing && !event->Set() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
  owner->Close();
  EXPECT_EQ(waited.get(), NamedEvent::WaitResult::Closed);
}

}  // namespace
