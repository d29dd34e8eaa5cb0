/*
 * Tests finding and ending processes by the file name of their executable. Each test copies
 * /bin/sleep under a unique name into a temporary folder and starts that copy as a child, so the
 * test controls the executable's name. A child may not have exec'd yet when its constructor
 * returns. Checks that expect a match therefore poll with WaitUntil, and checks that expect no
 * match run only after such a wait. Killing is confirmed by waiting for the children to exit,
 * while a bystander that must survive is waited on only briefly.
 */
#include "platform/process/kill_by_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::process::FindProcessesByName;
using platform::process::KillProcessesByName;
using testsupport::ChildProcess;
using testsupport::TempFolder;
using testsupport::UniqueName;

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A copy of sleep under the given file name.
std::string SleeperNamed(const TempFolder& folder, const std::string& name) {
  const std::string path = folder.path() + "/" + name;
  // With default options copy_file throws when the target exists, so each name can be copied only
  // once per folder.
  std::filesystem::copy_file("/bin/sleep", path);
  // Owner read, write and execute, so the copy can be run.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(FindProcessesByName, MatchesTheExecutableNameBeyondFifteenCharacters) {
  TempFolder folder;
  // The kernel's short process name keeps at most 15 characters, so a match on this longer name
  // must come from the full executable name.
  const std::string name = UniqueName("MonitorDpiLongName") + ".exe";
  ChildProcess child(SleeperNamed(folder, name), {"30"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(FindProcessesByName(name), child.pid()); }, 5s));
}

// Any program may call itself anything in argv[0]; only the executable's
// file name counts.
TEST(FindProcessesByName, LooksAtTheExecutableNotTheFirstArgument) {
  TempFolder folder;
  const std::string name = UniqueName("Dpi") + ".exe";
  const std::string program = SleeperNamed(folder, name);
  // Three forms of argv[0]: a Windows path, a Unix path and the bare name. None of them may make
  // sleep match.
  for (const std::string& argv0 : {"C:\\Program Files\\Kovalo\\" + name, "/opt/kovalo/" + name, name}) {
    // bash's exec -a replaces argv[0]; the executable stays sleep.
    ChildProcess impostor("/bin/bash", {"-c", "exec -a '" + argv0 + "' sleep 30"});
    // The program itself under another first argument.
    ChildProcess renamed("/bin/bash", {"-c", "exec -a 'other " + argv0 + "' '" + program + "' 30"});
    ASSERT_TRUE(impostor.started());
    ASSERT_TRUE(renamed.started());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(FindProcessesByName(name), renamed.pid()); }, 5s))
        << argv0;
    // Waits until bash has exec'd sleep. Before that the impostor is still bash, and the check
    // below would pass without testing argv[0] at all.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          return std::filesystem::read_symlink("/proc/" + std::to_string(impostor.pid()) + "/exe")
                     .filename() == "sleep";
        },
        5s));
    EXPECT_FALSE(Contains(FindProcessesByName(name), impostor.pid())) << argv0;
  }
}

TEST(FindProcessesByName, TakesOnlyTheProcessesOfTheGivenUser) {
  TempFolder folder;
  const std::string name = UniqueName("KVDpiUser") + ".exe";
  ChildProcess mine(SleeperNamed(folder, name), {"30"});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(FindProcessesByName(name), mine.pid()); }, 5s));
  // The uid filter: the caller's own uid keeps the match, and any other uid drops it.
  EXPECT_TRUE(Contains(FindProcessesByName(name, getuid()), mine.pid()));
  EXPECT_FALSE(Contains(FindProcessesByName(name, getuid() + 1), mine.pid()));
}

// Another user's copy is left running; only root can start one here.
TEST(KillProcessesByName, LeavesOtherUsersProcessesRunning) {
  constexpr uid_t kNobody = 65534;
  if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run a process as another user";
  }
  TempFolder folder;
  // 0755 on the folder and on the copy lets the other user reach the program and run it.
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const std::string name = UniqueName("KVMonitorDpi") + ".exe";
  const std::string program = SleeperNamed(folder, name);
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  // setpriv switches to uid and gid 65534 and clears supplementary groups before exec'ing the
  // copy.
  ChildProcess theirs("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", program, "30"});
  ChildProcess mine(program, {"30"});
  // Polls under that uid, so the other user's copy is known to be running before the kill.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(FindProcessesByName(name, kNobody), theirs.pid()); }, 5s));

  // Two processes share the name, yet only the own copy is counted as ended.
  EXPECT_EQ(KillProcessesByName(name, 5s), 1);
  EXPECT_TRUE(mine.WaitFor(5s).has_value());
  // The other user's copy is expected to still be running after 100 ms.
  EXPECT_FALSE(theirs.WaitFor(100ms).has_value());
}

TEST(FindProcessesByName, AcceptsTheNameWithoutExeButNoOtherNames) {
  TempFolder folder;
  const std::string stem = UniqueName("KVDpi");
  ChildProcess bare(SleeperNamed(folder, stem), {"30"});
  ChildProcess longer(SleeperNamed(folder, stem + ".exe.bak"), {"30"});
  ChildProcess otherCase(SleeperNamed(folder, stem + ".EXE"), {"30"});
  ASSERT_TRUE(testsupport::WaitUntil([&] { return Contains(FindProcessesByName(stem), bare.pid()); }, 5s));
  // With the .exe suffix the bare stem still matches. A longer name, a different case and the
  // test's own process must not.
  const auto found = FindProcessesByName(stem + ".exe");
  EXPECT_TRUE(Contains(found, bare.pid()));
  EXPECT_FALSE(Contains(found, longer.pid()));
  EXPECT_FALSE(Contains(found, otherCase.pid()));
  EXPECT_FALSE(Contains(found, getpid()));
}

TEST(FindProcessesByName, FindsNothingForAnEmptyName) { EXPECT_TRUE(FindProcessesByName("").empty()); }

TEST(KillProcessesByName, EndsEveryMatchAndLeavesOthersRunning) {
  TempFolder folder;
  const std::string name = UniqueName("KVMonitorDpi") + ".exe";
  const std::string program = SleeperNamed(folder, name);
  ChildProcess first(program, {"30"});
  ChildProcess second(program, {"30"});
  ChildProcess bystander(SleeperNamed(folder, name + "x"), {"30"});
  // Waits for exactly two matches: the bystander's name has an extra x and must not count.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return FindProcessesByName(name).size() == 2; }, 5s));

  // The result counts the processes ended. Both copies must then exit within 5 s.
  EXPECT_EQ(KillProcessesByName(name, 5s), 2);
  EXPECT_TRUE(first.WaitFor(5s).has_value());
  EXPECT_TRUE(second.WaitFor(5s).has_value());
  EXPECT_FALSE(bystander.WaitFor(100ms).has_value());
  // No match remains once both have exited.
  EXPECT_TRUE(FindProcessesByName(name).empty());
}

TEST(KillProcessesByName, SignalsNothingWhenNothingMatches) {
  // A name no process has gives zero.
  EXPECT_EQ(KillProcessesByName(UniqueName("NoSuchProgram") + ".exe", 10s), 0);
}

}  // namespace
