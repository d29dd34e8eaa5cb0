// Real crashes of a small program registered for crash reports: each must end
// the process by its own signal and leave one complete dump whose frames lead
// back to the faulting function.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using testsupport::ChildProcess;
using testsupport::TempFolder;

// One run of the helper program inside its own temporary folder. `dumps` and `logs` are set from
// `root`, so `root` must stay declared first.
struct CrashRun {
  TempFolder root;
  std::string dumps = root.path() + "/dumps";
  std::string logs = root.path() + "/logs";
  std::optional<int> status;
  pid_t pid = 0;

  CrashRun() {
    std::filesystem::create_directories(dumps);
    // Dumps, not core files.
    struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
  }

  // Arguments follow the program's usage order: dump folder, log folder, fault, then the optional
  // stderr file. The tests read a death by signal as status 128 + signal. An ASSERT failure here
  // only leaves Run early, with pid and status at their defaults.
  void Run(const std::string& fault, const std::string& dumpFolder, const std::string& stderrFile = "") {
    std::vector<std::string> arguments{dumpFolder, logs, fault};
    if (!stderrFile.empty()) arguments.push_back(stderrFile);
    ChildProcess child(testsupport::BinaryFolder() + "/crash_test_program", arguments);
    ASSERT_TRUE(child.started());
    pid = child.pid();
    status = child.WaitFor(std::chrono::seconds(60));
  }

  // Joins every log file, so a search does not depend on which file holds the line.
  std::string Logs() const {
    std::string all;
    for (const auto& file : testsupport::ListFiles(logs)) all += testsupport::ReadFile(file);
    return all;
  }
};

// Returns the text between the line "title:" and the line "next:". The +3 skips the leading
// newline, the colon and the trailing newline; for "maps" the text starts 7 characters after the
// match. Gives "" if the title is missing, or the rest of the dump if `next` is missing.
std::string Section(const std::string& dump, const std::string& title, const std::string& next) {
  const auto begin = dump.find("\n" + title + ":\n");
  if (begin == std::string::npos) return "";
  const auto start = begin + title.size() + 3;
  const auto end = dump.find("\n" + next + ":\n", start);
  return dump.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Finds the first line that starts with "key: " and returns the rest of that line (group 2), or ""
// if there is none.
std::string HeaderValue(const std::string& dump, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(dump, match, std::regex("(^|\n)" + key + ": ([^\n]*)"))) return "";
  return match[2];
}

// The functions addr2line gives for the frames that lie in the program file
// (each return address and the byte before it, as the fault address is exact).
std::set<std::string> ResolveFrames(const std::string& dump) {
  // The program path from the header is matched exactly against the path column of each map line.
  const std::string program = HeaderValue(dump, "program");
  std::uintptr_t base = 0;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::istringstream maps(Section(dump, "maps", "end of dump"));
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0, end = 0, offset = 0;
    char path[1024] = {};
    // Lines carrying fewer than four of the parsed fields are skipped, which includes mappings
    // with no path.
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %lx %*s %*s %1023s", &start, &end, &offset, path) != 4) continue;
    if (program != path) continue;
    // The lowest program mapping at file offset 0 is the load base, and addresses are made
    // relative to it before addr2line sees them.
    if (offset == 0 && (base == 0 || start < base)) base = start;
    ranges.emplace_back(start, end);
  }
  std::ostringstream addresses;
  std::istringstream frames(Section(dump, "frames", "maps"));
  for (std::string line; std::getline(frames, line);) {
    const auto open = line.rfind("[0x");
    if (open == std::string::npos) continue;
    // Uses the last "[0x" on the line. stoull in base 16 accepts the 0x prefix and stops at the
    // closing bracket.
    const std::uintptr_t address = std::stoull(line.substr(open + 1), nullptr, 16);
    for (const auto& [start, end] : ranges) {
      if (address >= start && address < end) {
        // A frame at base + 0x1234 adds the lookups 0x1234 and 0x1233.
        addresses << " 0x" << std::hex << (address - base) << " 0x" << (address - base - 1);
      }
    }
  }
  std::set<std::string> functions;
  // When no frame lies in the program file, addr2line is not run at all.
  if (addresses.str().empty()) return functions;
  const std::string command = "addr2line -f -C -e '" + program + "'" + addresses.str();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return functions;
  char line[4096];
  // addr2line -f prints two lines per address, the function and then its file and line, so only
  // every other line, starting with the first, is kept.
  for (bool functionLine = true; std::fgets(line, sizeof line, pipe); functionLine = !functionLine) {
    if (!functionLine) continue;
    std::string name = line;
    while (!name.empty() && name.back() == '\n') name.pop_back();
    functions.insert(name);
  }
  pclose(pipe);
  return functions;
}

// One crash case. `signal` is what the exit status must encode, and `signalText` is the dump's
// signal header. `function` must be among the resolved frames, and `thread` is the expected
// thread-name header. `callbackReturns` says whether the dump ends with the callback's line.
struct CrashCase {
  const char* fault;
  int signal;
  const char* signalText;
  const char* function;  // as addr2line -C names it
  const char* thread;
  const char* exception;
  bool callbackReturns;
};

void PrintTo(const CrashCase& crash, std::ostream* out) { *out << crash.fault; }

class CrashTableTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashTableTest, DiesByItsSignalAndLeavesOneCompleteDump) {
  const CrashCase& crash = GetParam();
  CrashRun run;
  run.Run(crash.fault, run.dumps);
  ASSERT_EQ(run.status, std::optional<int>(128 + crash.signal));

  const auto files = testsupport::ListFiles(run.dumps);
  // Exactly one file must remain, so no unfinished part of the dump is left beside it.
  ASSERT_EQ(files.size(), 1u) << "one dump and no part";
  const std::string name = std::filesystem::path(files[0]).filename();
  // The name is the program, groups of 8 and 6 digits, the pid and ".dmp".
  EXPECT_TRUE(std::regex_match(name, std::regex("crash_test_program_\\d{8}-\\d{6}_" + std::to_string(run.pid) + "\\.dmp")))
      << name;
  struct stat info {};
  ASSERT_EQ(stat(files[0].c_str(), &info), 0);
  // Only the owner may read or write the dump.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string dump = testsupport::ReadFile(files[0]);
  EXPECT_EQ(HeaderValue(dump, "program"), testsupport::BinaryFolder() + "/crash_test_program");
  EXPECT_EQ(HeaderValue(dump, "version"), "1.2.3.4");
  EXPECT_EQ(HeaderValue(dump, "key"), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(HeaderValue(dump, "machine id"), "92109175419fc3d56f331898c8ada9a6");
  EXPECT_EQ(HeaderValue(dump, "pid"), std::to_string(run.pid));
  EXPECT_EQ(HeaderValue(dump, "thread"), crash.thread);
  EXPECT_EQ(HeaderValue(dump, "signal"), crash.signalText);
  EXPECT_EQ(HeaderValue(dump, "exception"), crash.exception);
  // The registers section must hold a full 16-digit rip value.
  EXPECT_TRUE(std::regex_search(Section(dump, "registers", "frames"), std::regex("rip 0x[0-9a-f]{16}")));
  // The trailer line shows the dump was written to the end.
  EXPECT_NE(dump.find("\nend of dump\n"), std::string::npos);

  const auto functions = ResolveFrames(dump);
  EXPECT_TRUE(functions.count(crash.function)) << "frames resolve to: " << ::testing::PrintToString(functions);

  if (crash.callbackReturns) {
    // Searching back from size - 2 skips the final newline, so the substring is the dump's whole
    // last line.
    EXPECT_EQ(dump.substr(dump.rfind("\n", dump.size() - 2) + 1), "callback: TavixRecorder crashed\n");
    EXPECT_NE(run.Logs().find("TavixRecorder crashed"), std::string::npos);
  } else {
    EXPECT_EQ(dump.find("callback:"), std::string::npos);
  }
}

// "crash_test_prog" is the program's name cut to the 15 characters a Linux thread name can hold.
// An uncaught worker exception ends the process by SIGABRT, and its type and message go into the
// exception header.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashTableTest,
    ::testing::Values(
        CrashCase{"null-write", SIGSEGV, "SIGSEGV (11)", "crashprogram::WriteThroughNull()", "crash_test_prog", "none", true},
        CrashCase{"abort", SIGABRT, "SIGABRT (6)", "crashprogram::CallAbort()", "crash_test_prog", "none", true},
        CrashCase{"thread-exception", SIGABRT, "SIGABRT (6)", "crashprogram::ThrowFromWorker()", "crash-worker",
                  "std::runtime_error: worker gave up", true},
        CrashCase{"divide-by-zero", SIGFPE, "SIGFPE (8)", "crashprogram::DivideByZero()", "crash_test_prog", "none", true},
        CrashCase{"stack-overflow", SIGSEGV, "SIGSEGV (11)", "crashprogram::RecurseForever(int)", "crash_test_prog", "none",
                  true},
        CrashCase{"worker-fault", SIGSEGV, "SIGSEGV (11)", "crashprogram::WriteThroughNull()", "crash-worker", "none", true},
        CrashCase{"two-threads", SIGSEGV, "SIGSEGV (11)", "crashprogram::WriteThroughNull()", "crash_test_prog", "none", true},
        CrashCase{"callback-never-returns", SIGSEGV, "SIGSEGV (11)", "crashprogram::WriteThroughNull()", "crash_test_prog",
                  "none", false},
        // The callback's own fault ends the process at once by that fault's signal.
        CrashCase{"callback-crashes", SIGSEGV, "SIGABRT (6)", "crashprogram::CallAbort()", "crash_test_prog", "none",
                  false}),
    [](const ::testing::TestParamInfo<CrashCase>& param) {
      std::string name = param.param.fault;
      // gtest test names allow only letters, digits and underscores, so the dashes are replaced.
      for (char& c : name) if (c == '-') c = '_';
      return name;
    });

TEST(CrashDumpTest, FaultAddressOrSenderIsRecorded) {
  CrashRun faulting;
  faulting.Run("null-write", faulting.dumps);
  const auto faultDump = testsupport::ReadFile(testsupport::ListFiles(faulting.dumps).at(0));
  // The null write faults at address zero, which is written as 16 hex digits.
  EXPECT_EQ(HeaderValue(faultDump, "fault address"), "0x0000000000000000");

  CrashRun aborting;
  aborting.Run("abort", aborting.dumps);
  const auto abortDump = testsupport::ReadFile(testsupport::ListFiles(aborting.dumps).at(0));
  // abort raises the signal from the process itself, so the sender header must start with its own
  // pid; rfind at position 0 is a prefix test.
  EXPECT_EQ(HeaderValue(abortDump, "sender").rfind("pid " + std::to_string(aborting.pid) + " uid ", 0), 0u);
}

// The dump folder does not exist. The whole dump and the callback line must then appear in the
// redirected stderr file, and the folder must not be created.
TEST(CrashDumpTest, UnusableFolderSendsTheDumpToStandardError) {
  CrashRun run;
  const std::string errors = run.root.path() + "/stderr.txt";
  run.Run("null-write", run.root.path() + "/missing", errors);
  ASSERT_EQ(run.status, std::optional<int>(128 + SIGSEGV));
  const std::string text = testsupport::ReadFile(errors);
  EXPECT_NE(text.find("signal: SIGSEGV (11)\n"), std::string::npos);
  EXPECT_NE(text.find("\nend of dump\ncallback: TavixRecorder crashed\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(run.root.path() + "/missing"));
}

// Twelve old dumps of this program are created, plus an unfinished .part file and another
// program's dump. After a run that only sets up, the two oldest dumps and the .part file must be
// gone, and the other program's file must remain.
TEST(CrashDumpTest, SetUpKeepsTheTenNewestDumpsOfTheProgram) {
  CrashRun run;
  for (int i = 1; i <= 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "crash_test_program_202001%02d-120000_100.dmp", i);
    std::ofstream(run.dumps + "/" + name) << "old";
  }
  std::ofstream(run.dumps + "/crash_test_program_20200113-120000_100.dmp.part") << "unfinished";
  std::ofstream(run.dumps + "/other_20200101-120000_100.dmp") << "another program's";
  run.Run("set-up-only", run.dumps);
  ASSERT_EQ(run.status, std::optional<int>(0));

  std::vector<std::string> left;
  for (const auto& file : testsupport::ListFiles(run.dumps)) left.push_back(std::filesystem::path(file).filename());
  std::vector<std::string> expected;
  for (int i = 3; i <= 12; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "crash_test_program_202001%02d-120000_100.dmp", i);
    expected.push_back(name);
  }
  expected.push_back("other_20200101-120000_100.dmp");
  EXPECT_EQ(left, expected);
}

}  // namespace
