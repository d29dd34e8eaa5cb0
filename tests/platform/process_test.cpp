/*
 * Checks the process helpers: Run with its time-out and collected output, ResolveProgram,
 * StartDetached and BytesMovedBy. The programs run are small shell scripts written into a
 * TempFolder. They report what they received by echoing it, or by writing a file that the test
 * waits for with WaitUntil.
 */
#include "platform/process/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/child_process.h"

namespace {

namespace process = platform::process;
using namespace std::chrono_literals;
using testsupport::TempFolder;

std::string MakeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Shell syntax such as $(touch ...), ;, | and * must reach the script as plain text. The marker
// file staying absent shows that no shell ran the command substitution. The empty last argument
// must arrive as an argument of its own.
TEST(Run, PassesEveryArgumentVerbatimWithoutAShell) {
  TempFolder folder;
  const std::string marker = folder.path() + "/created";
  const std::vector<std::string> arguments = {"a b", "$(touch " + marker + ")", ";", "|", "*",
                                              "中文", ""};
  const std::string script = MakeScript(folder.path() + "/args", "for a in \"$@\"; do echo \"[$a]\"; done");
  const auto result = process::Run(script, arguments, 10s);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "[a b]\n[$(touch " + marker + ")]\n[;]\n[|]\n[*]\n[中文]\n[]\n");
  EXPECT_FALSE(std::ifstream(marker).good());
}

// Run joins standard output and standard error into one output string, here in the order the
// script wrote them.
TEST(Run, ReportsTheExitCodeAndCollectsBothOutputs) {
  TempFolder folder;
  const std::string script = MakeScript(folder.path() + "/fail", "echo out; echo err >&2; exit 3");
  const auto result = process::Run(script, {}, 10s);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "out\nerr\n");
}

// exec makes sleep the process itself. After the 200 ms time-out the program is ended and exitCode
// is -1, and the whole run must finish well before the 30-second sleep would.
TEST(Run, KillsAProgramThatOutlivesItsTimeOut) {
  TempFolder folder;
  const std::string script = MakeScript(folder.path() + "/hang", "exec sleep 30");
  const auto started = std::chrono::steady_clock::now();
  const auto result = process::Run(script, {}, 200ms);
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// An absolute missing path, a name found nowhere on the search path and the empty string all fail
// to start.
TEST(Run, DoesNotStartWhatDoesNotExist) {
  EXPECT_FALSE(process::Run("/nonexistent/tool.exe", {}, 1s).started);
  EXPECT_FALSE(process::Run("no-such-program-anywhere", {}, 1s).started);
  EXPECT_FALSE(process::Run("", {}, 1s).started);
}

// The backslash of a Windows-form path is mapped, and ".exe" is dropped when only the name without
// it exists. A bare name resolves to an executable path ending in "/sh".
TEST(ResolveProgram, MapsWindowsFormAndDropsAMissingExe) {
  TempFolder folder;
  MakeScript(folder.path() + "/ffmpeg", "exit 0");
  const std::string windowsForm = folder.path() + "\\ffmpeg.exe";
  EXPECT_EQ(process::ResolveProgram(windowsForm), folder.path() + "/ffmpeg");
  const auto shell = process::ResolveProgram("sh");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->substr(shell->size() - 3), "/sh");
  EXPECT_EQ(access(shell->c_str(), X_OK), 0);
  // A file that is not executable is no program.
  std::ofstream(folder.path() + "/data") << "x";
  EXPECT_FALSE(process::ResolveProgram(folder.path() + "/data"));
}

// StartDetached returns without waiting, so the test polls up to 10 seconds for the marker. A
// missing program makes it return false.
TEST(StartDetached, RunsTheProgramWithoutWaiting) {
  TempFolder folder;
  const std::string marker = folder.path() + "/done";
  const std::string script = MakeScript(folder.path() + "/touch", "touch \"$1\"");
  ASSERT_TRUE(process::StartDetached(script, {marker}));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(marker).good(); }, 10s));
  EXPECT_FALSE(process::StartDetached(folder.path() + "/missing", {}));
}

// Setting the positional parameters to the report path followed by the fields of /proc/$$/stat
// puts the session id, the sixth stat field, in $7. The report is written under a temporary name
// and then moved, so the test never reads a half-written line.
TEST(StartDetached, GivesTheProgramASessionOfItsOwnAndNoDescriptorBeyondTheStandardThree) {
  TempFolder folder;
  // A descriptor without close-on-exec, as a socket of the I/O library is.
  const int leaked = dup2(STDERR_FILENO, 57);
  ASSERT_EQ(leaked, 57);
  const std::string report = folder.path() + "/report";
  const std::string script = MakeScript(
      folder.path() + "/probe",
      "set -- \"$1\" $(cat /proc/$$/stat)\n"
      "if [ -e /proc/$$/fd/57 ]; then fd=open; else fd=closed; fi\n"
      "if [ -e /proc/$$/fd/2 ]; then err=open; else err=closed; fi\n"
      "echo \"pid=$$ session=$7 fd57=$fd fd2=$err\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"");
  ASSERT_TRUE(process::StartDetached(script, {report}));
  close(leaked);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(report).good(); }, 10s));
  const std::string line = testsupport::ReadFile(report);
  // The pid lies between "pid=" (four characters) and the first space. A new session has an id
  // equal to its leader's pid.
  const std::string pid = line.substr(4, line.find(' ') - 4);
  EXPECT_NE(line.find("session=" + pid + " "), std::string::npos) << line;
  EXPECT_NE(line.find("fd57=closed fd2=open"), std::string::npos) << line;
}

}  // namespace

namespace {

// A program's own count of the bytes it moved grows with what it reads,
// whatever the drive; a program that is gone has none.
TEST(BytesMovedBy, GrowsWithWhatTheProgramReadsAndIsNothingOnceItIsGone) {
  // The 64 KiB file holds no whitespace, so >> reads it whole. Writing it and reading it back must
  // raise the count by at least 128 KiB. Pids 0 and -1 give no value.
  const auto before = process::BytesMovedBy(getpid());
  ASSERT_TRUE(before.has_value());
  TempFolder folder;
  const std::string file = folder.path() + "/data";
  std::ofstream(file) << std::string(64 * 1024, 'x');
  std::string read;
  std::ifstream(file) >> read;
  const auto after = process::BytesMovedBy(getpid());
  ASSERT_TRUE(after.has_value());
  EXPECT_GE(*after - *before, 2u * 64 * 1024);
  EXPECT_FALSE(process::BytesMovedBy(0).has_value());
  EXPECT_FALSE(process::BytesMovedBy(-1).has_value());
}

}  // namespace
