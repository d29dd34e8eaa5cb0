/*
 * Checks NamedMutex as a cross-process name lock. Only one Create per name reports Created and
 * keeps a handle. The name is freed when that handle is destroyed or its process is killed. Names
 * are kept apart from events and by TAVIX_SYNC_NAMESPACE.
 */
#include "platform/sync/named_mutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sync/named_event.h"
#include "tests/support/child_process.h"

namespace {

using platform::sync::NamedMutex;

// Also checks that a handle is returned exactly when the result is Created. Existing and Failed
// must give null.
NamedMutex::Opened Take(const std::string& name, std::unique_ptr<NamedMutex>* held) {
  NamedMutex::Opened opened = NamedMutex::Opened::Failed;
  *held = NamedMutex::Create(name, &opened);
  EXPECT_EQ(*held != nullptr, opened == NamedMutex::Opened::Created);
  return opened;
}

TEST(NamedMutex, OneHolderAtATimeAndTheNameIsFreedWithIt) {
  const std::string name = testsupport::UniqueName("Global\\Mutex_{9F01}");
  std::unique_ptr<NamedMutex> first, second;
  ASSERT_EQ(Take(name, &first), NamedMutex::Opened::Created);
  // The second attempt finds the name taken and leaves second null.
  EXPECT_EQ(Take(name, &second), NamedMutex::Opened::Existing);
  // Destroying the holder frees the name for the next Create.
  first.reset();
  EXPECT_EQ(Take(name, &second), NamedMutex::Opened::Created);
}

TEST(NamedMutex, AKilledHolderFreesTheName) {
  const std::string name = testsupport::UniqueName("Global\\Mutex");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    NamedMutex::Opened opened = NamedMutex::Opened::Failed;
    auto held = NamedMutex::Create(name, &opened);
    const char report = opened == NamedMutex::Opened::Created ? 'C' : 'X';
    // The child reports through the pipe whether it got Created, so the parent knows the name is
    // held before testing it.
    if (write(ready[1], &report, 1) != 1) _exit(2);
    // The child holds the mutex until it is killed.
    for (;;) pause();
  }
  close(ready[1]);
  char report = 0;
  ASSERT_EQ(read(ready[0], &report, 1), 1);
  close(ready[0]);
  ASSERT_EQ(report, 'C');
  std::unique_ptr<NamedMutex> mine;
  // While the child holds the name, this process gets Existing.
  EXPECT_EQ(Take(name, &mine), NamedMutex::Opened::Existing);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // SIGKILL skips every destructor, yet the name must be free once the child has been reaped.
  EXPECT_EQ(Take(name, &mine), NamedMutex::Opened::Created);
}

TEST(NamedMutex, KeptApartFromEventsOfTheSameNameAndByNamespace) {
  const std::string name = testsupport::UniqueName("Global\\Shared");
  platform::sync::NamedEvent::Opened eventOpened = platform::sync::NamedEvent::Opened::Failed;
  auto event = platform::sync::NamedEvent::Create(name, &eventOpened);
  ASSERT_EQ(eventOpened, platform::sync::NamedEvent::Opened::Created);
  std::unique_ptr<NamedMutex> one, two;
  setenv("TAVIX_SYNC_NAMESPACE", "one", 1);
  // The event of the same name does not block the mutex, and each namespace gets its own Created
  // holder.
  EXPECT_EQ(Take(name, &one), NamedMutex::Opened::Created);
  setenv("TAVIX_SYNC_NAMESPACE", "two", 1);
  EXPECT_EQ(Take(name, &two), NamedMutex::Opened::Created);
  unsetenv("TAVIX_SYNC_NAMESPACE");
}

}  // namespace
