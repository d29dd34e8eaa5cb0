/*
 * Checks RunWithPipedOutput, which starts a program, passes its standard output to a chunk handler
 * on a thread other than the caller's, then calls an end handler, and reports how the program
 * started and ended. Collected records the chunks, the number of end calls and the reader's thread
 * id under a mutex, because the handlers run on the reader thread. Scripts are written into a
 * TempFolder and made executable by MakeScript.
 */
#include "platform/process/piped_run.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/child_process.h"

namespace {

namespace process = platform::process;
using testsupport::TempFolder;

// The stream is closed at the end of its statement, before chmod makes the script executable for
// its shebang line.
std::string MakeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

struct Collected {
  std::mutex mutex;
  std::vector<std::string> chunks;
  int ends = 0;
  std::thread::id readerThread;

  // The chunk arrives as a view, so emplace_back copies it into a string that outlives the call.
  // The second handler counts each end of output.
  process::PipedRunHandlers Handlers() {
    return {[this](std::string_view chunk) {
              std::lock_guard<std::mutex> lock(mutex);
              chunks.emplace_back(chunk);
              readerThread = std::this_thread::get_id();
            },
            [this] {
              std::lock_guard<std::mutex> lock(mutex);
              ++ends;
            }};
  }
  std::string All() {
    std::string all;
    for (const auto& chunk : chunks) all += chunk;
    return all;
  }
};

// Forty lines are enough output to arrive in more than one chunk, each at most kPipeChunkBytes.
// The standard error line must not appear, and exit code 7 must come back.
TEST(RunWithPipedOutput, HandsTheWholeOutputInSmallChunksOnAReaderThread) {
  TempFolder folder;
  const std::string script = MakeScript(
      folder.path() + "/talk",
      "i=0; while [ $i -lt 40 ]; do echo \"line $i of the output\"; i=$((i+1)); done; "
      "echo to-stderr >&2; exit 7");
  Collected collected;
  const auto result = process::RunWithPipedOutput(script, {}, collected.Handlers());
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.outputCaptured);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(collected.ends, 1);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "line " + std::to_string(i) + " of the output\n";
  EXPECT_EQ(collected.All(), expected);  // standard error is not captured
  for (const auto& chunk : collected.chunks) EXPECT_LE(chunk.size(), process::kPipeChunkBytes);
  EXPECT_GT(collected.chunks.size(), 1u);
  EXPECT_NE(collected.readerThread, std::this_thread::get_id());
}

TEST(RunWithPipedOutput, PassesArgumentsVerbatim) {
  TempFolder folder;
  const std::string script =
      MakeScript(folder.path() + "/args", "for a in \"$@\"; do echo \"[$a]\"; done");
  Collected collected;
  const auto result =
      process::RunWithPipedOutput(script, {"check 60", "$(x)", ";"}, collected.Handlers());
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(collected.All(), "[check 60]\n[$(x)]\n[;]\n");
}

// A child killed by SIGKILL has not exited, so exited is false and signalNumber carries the
// signal. Output written before the kill still arrives, and the end handler runs once.
TEST(RunWithPipedOutput, ReportsTheSignalThatEndedTheChild) {
  TempFolder folder;
  const std::string script = MakeScript(folder.path() + "/die", "echo before; kill -KILL $$");
  Collected collected;
  const auto result = process::RunWithPipedOutput(script, {}, collected.Handlers());
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signalNumber, SIGKILL);
  EXPECT_EQ(collected.All(), "before\n");
  EXPECT_EQ(collected.ends, 1);
}

// A program that cannot be started reports a nonzero startError and never calls the end handler.
TEST(RunWithPipedOutput, AMissingProgramIsNotStartedAndSaysWhy) {
  TempFolder folder;
  Collected collected;
  const auto result = process::RunWithPipedOutput(folder.path() + "\\vazuzuriDu41\\QuietFlasher.exe",
                                                  {"check", "60"}, collected.Handlers());
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.startError, 0);
  EXPECT_EQ(collected.ends, 0);
}

}  // namespace
