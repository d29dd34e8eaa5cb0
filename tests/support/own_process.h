// Runs a case's body in a child process of its own, for a case that must find
// the program's once-per-process state (values cached on first use, a
// process-wide singleton) as a fresh process has it, whatever cases ran in
// this process before. The child is this test program started again for this
// case alone (gtest's "threadsafe" death-test style), which ends right after
// the body: the body makes what it needs itself (folders, services, logs) and
// lets it go before it returns. The case fails when the body fails there; the
// child's failures stand in the message.
//   testsupport::InOwnProcess([] { ... EXPECT_...; ASSERT_...; });
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testsupport {

namespace ownprocess {

// In the child: writes the case's failures to standard error, which the
// parent shows, and ends with 0 when there were none. Events of a death
// test's child reach no listener, so nothing else prints them.
[[noreturn]] inline void ExitWithTheCasesResult() {
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.failed()) continue;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                 part.message());
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result.Failed() ? 1 : 0);
}

}  // namespace ownprocess

inline void InOwnProcess(const std::function<void()>& body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        ownprocess::ExitWithTheCasesResult();
      },
      ::testing::ExitedWithCode(0), "")
      << "the case failed in a process of its own";
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace testsupport
