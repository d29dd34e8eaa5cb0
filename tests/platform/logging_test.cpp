/*
 * Tests the process-wide logger. Each record carries the local time, thread id, a severity letter,
 * the source file's base name and line, a short function name and the text; detail records are
 * gated by SetDetailRecords and text past 4 KiB is cut. Files are named from the program, start
 * time and process id, rotated by size and capped by count, with standard error used before
 * InitLogger, after ShutdownLogger or when the folder fails. Notices go to standard error when a
 * folder starts refusing records and when they go on again, and records from signal handlers are
 * checked as well. ParseRecord turns each line back into fields, and LoggingTest gives every test
 * a fresh folder and resets the logger afterwards so no test sees another's state.
 */
#include "platform/log/logging.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tmpfs_mount.h"

namespace {

namespace stdfs = std::filesystem;

// --------------------------------------------------------------------------
// Helpers

std::string ReadFile(const std::string& path) {
  // A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One parsed record; time holds local calendar parts without milliseconds, ready for mktime.
struct Record {
  std::tm time{};
  long tid = 0;
  char severity = '?';
  std::string file;
  int line = 0;
  std::string function;
  std::string text;
};

// Parses exactly one whole record, its final newline included.
std::optional<Record> ParseRecord(const std::string& record) {
  // Groups 1-6 are date and time, 7 the thread id, 8 the severity, 9 the base file name (no space,
  // colon or slash of either kind), 10 the line (possibly negative), 11 the function up to the
  // first "] ", and 12 the text, which may span lines; the record must end in a single final
  // newline.
  static const std::regex kRecord(
      R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3} )"  // local time
      R"((\d+) ([DIWE]) ([^ :/\\]*):(-?\d+) (.*?)\] ([\s\S]*)\n$)");   // thread, place, text
  std::smatch m;
  if (!std::regex_match(record, m, kRecord)) return std::nullopt;
  Record r;
  r.time.tm_year = std::stoi(m[1]) - 1900;
  r.time.tm_mon = std::stoi(m[2]) - 1;
  r.time.tm_mday = std::stoi(m[3]);
  r.time.tm_hour = std::stoi(m[4]);
  r.time.tm_min = std::stoi(m[5]);
  r.time.tm_sec = std::stoi(m[6]);
  // -1 lets mktime work out daylight saving itself.
  r.time.tm_isdst = -1;
  r.tid = std::stol(m[7]);
  r.severity = m[8].str()[0];
  r.file = m[9];
  r.line = std::stoi(m[10]);
  r.function = m[11];
  r.text = m[12];
  return r;
}

// Splits single-line records; every line must be a whole record.
std::vector<Record> ParseLines(const std::string& content) {
  std::vector<Record> records;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    // A tail without a newline is reported as a failure and parsing stops there.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated record: " << content.substr(start);
      break;
    }
    // Each piece keeps its newline, as ParseRecord requires; text with inner newlines would be
    // split here, so this only serves single-line records.
    const std::string line = content.substr(start, end + 1 - start);
    const std::optional<Record> record = ParseRecord(line);
    if (record) {
      records.push_back(*record);
    } else {
      ADD_FAILURE() << "malformed record: " << line;
    }
    start = end + 1;
  }
  return records;
}

std::vector<Record> ParseFile(const std::string& path) { return ParseLines(ReadFile(path)); }

// Sorted so that comparisons do not depend on directory order.
std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The kernel thread id, which is the number the records carry.
long ThreadId() { return static_cast<long>(gettid()); }

// Redirects standard error into a pipe while alive; the records written to it
// are small enough to fit into the pipe's buffer.
class StderrCapture {
 public:
  // The pipe's write end replaces fd 2 and its own descriptor is closed, so once Finish restores
  // fd 2 the pipe has no writer left and reads end at EOF.
  StderrCapture() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
    close(fds_[1]);
  }
  ~StderrCapture() { Finish(); }

  // What was written so far, without waiting for more.
  std::string SoFar() {
    if (saved_ >= 0) {
      // Non-blocking, so the loop stops when the pipe is empty at the moment instead of waiting
      // for more.
      fcntl(fds_[0], F_SETFL, O_NONBLOCK);
      char buffer[4096];
      ssize_t n;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    }
    return text_;
  }

  // Restores standard error first, which closes the last writer, then drains the pipe to EOF;
  // saved_ becomes -1, so later calls and the destructor just return the text.
  std::string Finish() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      char buffer[4096];
      ssize_t n;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, n);
      close(fds_[0]);
    }
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  // -1 once Finish has run.
  int saved_ = -1;
  std::string text_;
};

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "tavix-log-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Detail is switched off and the logger shut down, so the next test starts with records going
    // to standard error.
    platform::log::SetDetailRecords(false);
    platform::log::ShutdownLogger();
    std::error_code ignored;
    stdfs::remove_all(dir_, ignored);
  }

  std::string Sub(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace

// Functions whose names the compiler spells out in the records.
namespace logging_test {

// Each member logs from a different kind of function, to show how the compiler's full name is cut
// down.
struct Probe {
  void Member(int) const { TLOG(1) << "member"; }
  static void Static() { TLOG(1) << "static"; }
  template <typename T>
  void Templated(T) {
    TLOG(1) << "template";
  }
  void Lambda() {
    [] { TLOG(1) << "lambda"; }();
  }
  explicit operator bool() const {
    TLOG(1) << "conversion";
    return true;
  }
  void operator()() const { TLOG(1) << "call"; }
};

}  // namespace logging_test

// --------------------------------------------------------------------------
// Function names

TEST(ShortFunctionNameTest, KeepsQualifiedNameOnly) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  // Return types, parameters, qualifiers and "[with ...]" are dropped; a lambda or a local class
  // reports its enclosing function; operator names keep their symbol or target type.
  const Case cases[] = {
      {"void Foo::Bar(int) const", "Foo::Bar"},
      {"int main(int, char**)", "main"},
      {"static void ns::Foo::Bar()", "ns::Foo::Bar"},
      {"main(int, char**)::<lambda()>", "main"},
      {"Foo::Run()::<lambda(int)>", "Foo::Run"},
      {"auto Foo::Bar()::(anonymous class)::operator()() const", "Foo::Bar"},
      {"void mvp::Presenter<T>::Emit(int, T) [with T = mvp::any]", "mvp::Presenter<T>::Emit"},
      {"T Box<T>::Get() const [with T = std::pair<int, int>]", "Box<T>::Get"},
      {"std::map<int, std::__cxx11::basic_string<char> > Cache::Load(const string&)",
       "Cache::Load"},
      {"Foo::Foo(int)", "Foo::Foo"},
      {"virtual Foo::~Foo()", "Foo::~Foo"},
      {"const char* Foo::Name() const", "Foo::Name"},
      {"const char *Foo::Name() const", "Foo::Name"},
      {"Foo& Foo::operator=(const Foo&)", "Foo::operator="},
      {"bool Foo::operator()(int) const", "Foo::operator()"},
      {"void Foo::operator()()::<lambda()>", "Foo::operator()"},
      {"bool Foo::operator<(const Foo&) const", "Foo::operator<"},
      {"std::ostream& operator<<(std::ostream&, const Foo&)", "operator<<"},
      {"bool Foo::operator->() const", "Foo::operator->"},
      {"Foo::operator bool() const", "Foo::operator bool"},
      {"Foo::operator const char*() const", "Foo::operator const char*"},
      {"Foo::operator std::vector<int>() const", "Foo::operator std::vector<int>"},
      {"void* operator new(std::size_t)", "operator new"},
      {"void (* Foo::Handler(int))(int)", "Foo::Handler"},
      {"void {anonymous}::Helper()", "{anonymous}::Helper"},
      {"void (anonymous namespace)::Helper()", "(anonymous namespace)::Helper"},
      {"void my_operator(int)", "my_operator"},
      {"Foo::Bar", "Foo::Bar"},
      {"MlogSource", "MlogSource"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::log::ShortFunctionName(c.pretty), c.expected) << c.pretty;
  }
  // A null name gives an empty string.
  EXPECT_EQ(platform::log::ShortFunctionName(nullptr), "");
}

TEST_F(LoggingTest, RecordsNameTheFunctionTheCompilerDescribes) {
  // The two numbers are the size limit in KiB and the file count, where 0 means no limit, as
  // RotationTest shows.
  ASSERT_EQ(InitLogger("Names", dir_, 0, 0), 0);
  logging_test::Probe probe;
  probe.Member(1);
  logging_test::Probe::Static();
  probe.Templated(2.5);
  probe.Lambda();
  EXPECT_TRUE(static_cast<bool>(probe));
  probe();

  // Records come back in call order, one per call.
  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"member", "logging_test::Probe::Member"},
      {"static", "logging_test::Probe::Static"},
      {"template", "logging_test::Probe::Templated"},
      {"lambda", "logging_test::Probe::Lambda"},
      {"conversion", "logging_test::Probe::operator bool"},
      {"call", "logging_test::Probe::operator()"},
  };
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].text, expected[i].first);
    EXPECT_EQ(records[i].function, expected[i].second);
  }
}

// --------------------------------------------------------------------------
// Record format

TEST_F(LoggingTest, RecordCarriesTimeThreadSeverityPlaceAndText) {
  ASSERT_EQ(InitLogger("Format", dir_, 0, 0), 0);
  const std::time_t before = std::time(nullptr);
  const std::string chinese = "多进程启动方式开始录制";
  // Taking __LINE__ on the same line as TLOG makes the recorded line equal to it.
  const int line = __LINE__; TLOG(1) << chinese << ' ' << 42 << ' ' << std::string("end");
  const std::time_t after = std::time(nullptr);

  const std::string content = ReadFile(platform::log::CurrentLogFile());
  // Chinese text arrives byte for byte (UTF-8, the system code page here).
  const std::string utf8 =
      "\xe5\xa4\x9a\xe8\xbf\x9b\xe7\xa8\x8b\xe5\x90\xaf\xe5\x8a\xa8\xe6\x96\xb9"
      "\xe5\xbc\x8f\xe5\xbc\x80\xe5\xa7\x8b\xe5\xbd\x95\xe5\x88\xb6";
  // Makes sure the source holds the text as exactly these UTF-8 bytes before the file is searched
  // for them.
  ASSERT_EQ(chinese, utf8);
  EXPECT_NE(content.find("] " + utf8 + " 42 end\n"), std::string::npos);

  // The whole file parses as one record, so this was the only line written.
  const std::optional<Record> record = ParseRecord(content);
  ASSERT_TRUE(record) << content;
  EXPECT_EQ(record->severity, 'I');
  EXPECT_EQ(record->file, "logging_test.cpp");
  EXPECT_EQ(record->line, line);
  // For a test body, the function is the class gtest generates followed by ::TestBody.
  EXPECT_EQ(record->function,
            "LoggingTest_RecordCarriesTimeThreadSeverityPlaceAndText_Test::TestBody");
  EXPECT_EQ(record->text, "多进程启动方式开始录制 42 end");
  EXPECT_EQ(record->tid, ThreadId());
  std::tm parts = record->time;
  const std::time_t stamped = std::mktime(&parts);
  // One second of slack each way, since the stamp has no fraction of a second and seconds may tick
  // over between the calls.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);
}

TEST_F(LoggingTest, SeverityLetterClampsIntoRange) {
  ASSERT_EQ(InitLogger("Severity", dir_, 0, 0), 0);
  platform::log::SetDetailRecords(true);
  // Levels below 0 become D and levels above 3 become E; detail is on so that level 0 and below
  // are written at all.
  const std::vector<std::pair<int, char>> cases = {
      {INT_MIN, 'D'}, {-1, 'D'}, {0, 'D'}, {1, 'I'}, {2, 'W'}, {3, 'E'}, {4, 'E'}, {INT_MAX, 'E'},
  };
  for (const auto& c : cases) TLOG(c.first) << "severity " << c.first;

  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i].severity, cases[i].second) << cases[i].first;
    EXPECT_EQ(records[i].text, "severity " + std::to_string(cases[i].first));
  }
}

TEST_F(LoggingTest, DetailRecordsOnlyWhileSwitchedOn) {
  ASSERT_EQ(InitLogger("Detail", dir_, 0, 0), 0);
  TLOG(0) << "hidden";
  TLOG(-1) << "hidden below zero";
  // MlogHappened at level 0 obeys the same switch as TLOG.
  MlogHappened("capture.cpp", 1, "Capture::Run", 0, "hidden from a library");
  TLOG(1) << "information";
  platform::log::SetDetailRecords(true);
  TLOG(0) << "detail";
  MlogHappened("capture.cpp", 2, "Capture::Run", 0, "detail from a library");
  platform::log::SetDetailRecords(false);
  TLOG(0) << "hidden again";
  TLOG(2) << "warning";

  std::vector<std::string> texts;
  for (const Record& record : ParseFile(platform::log::CurrentLogFile())) {
    texts.push_back(record.text);
  }
  // Only records of level 1 and up, plus the detail records made while the switch was on, are
  // kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"information", "detail", "detail from a library",
                                             "warning"}));
}

TEST_F(LoggingTest, ErrorSeverityLetsTheProgramGoOn) {
  ASSERT_EQ(InitLogger("Error", dir_, 0, 0), 0);
  TLOG(3) << "first error";
  TLOG(3) << "second error";

  // Reaching this point is the check; the file shows both records arrived.
  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  // Both level 3 records are written, in order.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].severity, 'E');
  EXPECT_EQ(records[1].text, "second error");
}

TEST_F(LoggingTest, ShowsOnlyTheBaseNameOfTheSourceFile) {
  ASSERT_EQ(InitLogger("Files", dir_, 0, 0), 0);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/home/build/src/capture.cpp", "capture.cpp"},
      {"C:\\work\\mixta\\audio.cpp", "audio.cpp"},
      {"mixed/folder\\device.cc", "device.cc"},
      {"plain.cpp", "plain.cpp"},
      {"folder/", ""},
      {nullptr, ""},
  };
  // LogMessage takes the file name directly, so any path can be tried: slashes and backslashes
  // both end folders, and a trailing separator or a null name gives an empty name.
  for (const auto& c : cases) google::LogMessage(c.first, 7, "F", 1).stream() << "x";

  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(records[i].file, cases[i].second) << (cases[i].first ? cases[i].first : "null");
    EXPECT_EQ(records[i].line, 7);
  }
}

TEST_F(LoggingTest, TextPast4KiBIsCutAtACharacterAndSaysHowLongItWas) {
  ASSERT_EQ(InitLogger("Long", dir_, 0, 0), 0);
  const std::string chinese = "中";  // three bytes
  // 4095 x's plus the three-byte character puts the character across the 4096 bound; with the tail
  // that is 4095 + 3 + 4 = 4102 bytes.
  const std::string longChinese = std::string(4095, 'x') + chinese + "tail";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(4096, 'a'), std::string(4096, 'a')},
      {std::string(4097, 'b'), std::string(4096, 'b') + "...(4097 bytes)"},
      {std::string(2 << 20, 'c'), std::string(4096, 'c') + "...(2097152 bytes)"},
      // The character across the bound is left out whole.
      {longChinese, std::string(4095, 'x') + "...(4102 bytes)"},
  };
  for (const auto& [text, kept] : cases) {
    // Only what this round appends is parsed, starting from the size the file had before it.
    const std::string path = platform::log::CurrentLogFile();
    const std::size_t start = ReadFile(path).size();
    TLOG(1) << text;
    MlogHappened("lib.cpp", 1, "Lib::Log", 1, text.c_str());  // the libraries' records too
    const std::vector<Record> records = ParseLines(ReadFile(path).substr(start));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, kept);
    EXPECT_EQ(records[1].text, kept);
  }
}

TEST_F(LoggingTest, MultiLineTextStaysOneRecord) {
  ASSERT_EQ(InitLogger("Lines", dir_, 0, 0), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"first\nsecond\n\tthird", "first\nsecond\n\tthird\n"},
      {"ends with a newline\n", "ends with a newline\n"},
      {"windows\r\nline", "windows\r\nline\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    const std::string path = platform::log::CurrentLogFile();
    const std::size_t start = ReadFile(path).size();
    TLOG(1) << c.first;
    const std::string record = ReadFile(path).substr(start);

    // The raw bytes after the header are compared first, then the parser must read the same text
    // back.
    EXPECT_EQ(record.substr(record.find("] ") + 2), c.second);
    const std::optional<Record> parsed = ParseRecord(record);
    ASSERT_TRUE(parsed) << record;
    EXPECT_EQ(parsed->text + "\n", c.second);
  }
}

TEST_F(LoggingTest, MlogHappenedWritesTheGivenFields) {
  // Detail is switched on before InitLogger and the level 0 case still appears, so the switch
  // outlasts the init.
  platform::log::SetDetailRecords(true);
  ASSERT_EQ(InitLogger("Mlog", dir_, 0, 0), 0);
  struct Case {
    const char* file;
    int line;
    const char* function;
    int level;
    const char* message;
    Record expected;
  };
  auto expect = [](char severity, std::string file, int line, std::string function,
                   std::string text) {
    Record r;
    r.severity = severity;
    r.file = std::move(file);
    r.line = line;
    r.function = std::move(function);
    r.text = std::move(text);
    return r;
  };
  // A null file, function or message gives an empty field instead of a skipped record; lines pass
  // through unchanged, negative ones included.
  const Case cases[] = {
      {"C:\\mixta\\capture.cpp", 42, "AudioCapture::Start", 2, "device lost",
       expect('W', "capture.cpp", 42, "AudioCapture::Start", "device lost")},
      {"mqtt.c", -1, "on_connect", 1, "连接成功",
       expect('I', "mqtt.c", -1, "on_connect", "连接成功")},
      {nullptr, 0, nullptr, 3, nullptr, expect('E', "", 0, "", "")},
      {"a.cpp", 1, nullptr, 0, "no function", expect('D', "a.cpp", 1, "", "no function")},
  };
  for (const Case& c : cases) MlogHappened(c.file, c.line, c.function, c.level, c.message);

  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& want = cases[i].expected;
    EXPECT_EQ(records[i].severity, want.severity) << i;
    EXPECT_EQ(records[i].file, want.file) << i;
    EXPECT_EQ(records[i].line, want.line) << i;
    EXPECT_EQ(records[i].function, want.function) << i;
    EXPECT_EQ(records[i].text, want.text) << i;
  }
}

// --------------------------------------------------------------------------
// Concurrency

TEST_F(LoggingTest, ConcurrentThreadsNeverInterleaveRecords) {
  platform::log::SetDetailRecords(true);
  ASSERT_EQ(InitLogger("Threads", dir_, 0, 0), 0);
  constexpr int kThreads = 8;
  constexpr int kRecords = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        // Lengths vary so that torn writes could not line up by chance.
        const std::string padding(i % 300, static_cast<char>('a' + t));
        TLOG(i % 4) << "worker=" << t << " seq=" << i << ' ' << padding;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  // All 8000 records parse as whole lines, so no two writes were mixed.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kRecords));
  const std::regex text(R"(worker=(\d) seq=(\d+) ([a-h]*))");
  std::map<int, std::set<int>> seen;
  std::map<int, std::set<long>> tids;
  for (const Record& r : records) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.text, m, text)) << r.text;
    const int worker = std::stoi(m[1]);
    const int seq = std::stoi(m[2]);
    // The padding must match its own worker and sequence number, so no bytes of another record got
    // in.
    EXPECT_EQ(m[3].str(), std::string(seq % 300, static_cast<char>('a' + worker)));
    // Level i % 4 gives D, I, W and E in turn.
    EXPECT_EQ(r.severity, "DIWE"[seq % 4]);
    EXPECT_TRUE(seen[worker].insert(seq).second) << "duplicate " << r.text;
    tids[worker].insert(r.tid);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [worker, seqs] : seen) {
    EXPECT_EQ(seqs.size(), static_cast<std::size_t>(kRecords)) << "worker " << worker;
    // Each worker's records carry a single thread id.
    EXPECT_EQ(tids[worker].size(), 1u) << "worker " << worker;
  }
}

TEST_F(LoggingTest, ConcurrentThreadsAcrossRotationLoseNothing) {
  // 8 KiB files fill quickly with 4000 records, so rotation happens while the threads are writing.
  constexpr unsigned kMaxKiB = 8;
  ASSERT_EQ(InitLogger("Rotating", dir_, kMaxKiB, 0), 0);
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) TLOG(1) << "worker=" << t << " seq=" << i;
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::map<int, std::set<int>> seen;
  const std::vector<std::string> names = FileNames(dir_);
  // More than one file shows that rotation happened.
  EXPECT_GT(names.size(), 1u);
  for (const std::string& name : names) {
    // No file passes the limit, even with concurrent writers.
    EXPECT_LE(stdfs::file_size(Sub(name)), kMaxKiB * 1024u) << name;
    for (const Record& r : ParseFile(Sub(name))) {
      int worker = -1, seq = -1;
      ASSERT_EQ(std::sscanf(r.text.c_str(), "worker=%d seq=%d", &worker, &seq), 2) << r.text;
      // With no file cap, every sequence number of every worker is found exactly once across the
      // files.
      EXPECT_TRUE(seen[worker].insert(seq).second) << r.text;
    }
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [worker, seqs] : seen) {
    EXPECT_EQ(seqs.size(), static_cast<std::size_t>(kRecords)) << "worker " << worker;
  }
}

TEST_F(LoggingTest, ForkedProcessesSharingTheFileNeverInterleaveRecords) {
  // The file is opened before fork, so the children write to the same file.
  ASSERT_EQ(InitLogger("Processes", dir_, 0, 0), 0);
  constexpr int kChildren = 4;
  constexpr int kRecords = 500;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kRecords; ++i) {
        TLOG(1) << "child seq=" << i << ' ' << std::string(i % 500, 'c');
      }
      // _exit skips the exit handlers and destructors the child would otherwise run on the
      // parent's copied state.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (int i = 0; i < kRecords; ++i) TLOG(1) << "parent seq=" << i;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  // 5 × 500 = 2500 whole records.
  ASSERT_EQ(records.size(), static_cast<std::size_t>((kChildren + 1) * kRecords));
  std::map<long, int> perProcess;
  for (const Record& r : records) ++perProcess[r.tid];
  // In each child the only thread is its main thread, whose thread id equals the child's pid.
  EXPECT_EQ(perProcess[ThreadId()], kRecords);
  for (pid_t pid : children) EXPECT_EQ(perProcess[pid], kRecords) << pid;
}

// --------------------------------------------------------------------------
// Files

TEST_F(LoggingTest, FileIsNamedAfterProgramStartAndProcess) {
  ASSERT_EQ(InitLogger("TavixRecorder", dir_, 1024, 10), 0);
  const std::string path = platform::log::CurrentLogFile();
  EXPECT_EQ(stdfs::path(path).parent_path(), stdfs::path(dir_));
  // The program name, then the start date and time as 8 and 6 digits, then the pid.
  const std::regex name("TavixRecorder_\\d{8}-\\d{6}_" + std::to_string(getpid()) + "\\.log");
  EXPECT_TRUE(std::regex_match(stdfs::path(path).filename().string(), name)) << path;
}

TEST_F(LoggingTest, FileIsOpenedForAppendingAndClosedOnExec) {
  ASSERT_EQ(InitLogger("Flags", dir_, 0, 0), 0);
  const std::string target = stdfs::canonical(platform::log::CurrentLogFile()).string();
  std::optional<std::string> flags;
  // Finds the descriptor whose link resolves to the log file and reads its flags from fdinfo.
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (stdfs::read_symlink(entry.path(), error).string() != target) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string value;
        info >> value;
        flags = value;
      }
    }
  }
  ASSERT_TRUE(flags) << "no descriptor open on " << target;
  // fdinfo prints the flags in octal, hence base 8.
  const unsigned long bits = std::stoul(*flags, nullptr, 8);
  EXPECT_TRUE(bits & O_APPEND) << *flags;
  EXPECT_TRUE(bits & O_CLOEXEC) << *flags;
}

TEST_F(LoggingTest, WindowsFormFolderBecomesNestedFolders) {
  // A backslash-separated folder must become nested folders, all of them created.
  const std::string folder = dir_ + "\\Kovalo\\TavixRecorder\\logs";
  ASSERT_EQ(InitLogger("TavixRecorder", folder, 1024, 10), 0);
  const std::string expectedFolder = dir_ + "/Kovalo/TavixRecorder/logs";
  EXPECT_TRUE(stdfs::is_directory(expectedFolder));
  EXPECT_EQ(stdfs::path(platform::log::CurrentLogFile()).parent_path(),
            stdfs::path(expectedFolder));
  TLOG(1) << "in nested folder";
  EXPECT_EQ(ParseFile(platform::log::CurrentLogFile()).size(), 1u);
}

TEST_F(LoggingTest, SecondInitSwitchesToTheNewFolder) {
  ASSERT_EQ(InitLogger("Again", Sub("first"), 0, 0), 0);
  const std::string first = platform::log::CurrentLogFile();
  TLOG(1) << "to first";
  ASSERT_EQ(InitLogger("Again", Sub("second"), 0, 0), 0);
  const std::string second = platform::log::CurrentLogFile();
  TLOG(1) << "to second";

  EXPECT_EQ(stdfs::path(first).parent_path(), stdfs::path(Sub("first")));
  EXPECT_EQ(stdfs::path(second).parent_path(), stdfs::path(Sub("second")));
  const std::vector<Record> a = ParseFile(first);
  const std::vector<Record> b = ParseFile(second);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].text, "to first");
  EXPECT_EQ(b[0].text, "to second");

  // The first file is no longer held open.
  const std::string closed = stdfs::canonical(first).string();
  // No descriptor may still resolve to the first file.
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    EXPECT_NE(stdfs::read_symlink(entry.path(), error).string(), closed);
  }
}

TEST_F(LoggingTest, SecondInitInTheSameFolderKeepsNamesUnique) {
  ASSERT_EQ(InitLogger("Same", dir_, 0, 0), 0);
  const std::string first = platform::log::CurrentLogFile();
  TLOG(1) << "one";
  // Both inits can fall in the same second with the same pid, which would give the same name; the
  // two file names must still differ.
  ASSERT_EQ(InitLogger("Same", dir_, 0, 0), 0);
  const std::string second = platform::log::CurrentLogFile();
  TLOG(1) << "two";

  EXPECT_NE(first, second);
  ASSERT_EQ(ParseFile(first).size(), 1u);
  ASSERT_EQ(ParseFile(second).size(), 1u);
  EXPECT_EQ(ParseFile(second)[0].text, "two");
}

// One parameter set: size limit in KiB, file cap, and the number of records to write.
struct RotationCase {
  unsigned maxKiB;
  unsigned maxFiles;
  int records;
};

class RotationTest : public LoggingTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, StartsNewFilesPastTheSizeAndKeepsTheNewest) {
  const RotationCase c = GetParam();
  ASSERT_EQ(InitLogger("Rot", dir_, c.maxKiB, c.maxFiles), 0);
  // Each record's text alone is over 80 bytes, so 200 records pass 2 KiB many times over.
  for (int i = 0; i < c.records; ++i) TLOG(1) << "seq=" << i << ' ' << std::string(80, 'r');

  const std::vector<std::string> names = FileNames(dir_);
  const std::string pid = std::to_string(getpid());
  // Rotated files add .N before .log.
  const std::regex name("Rot_\\d{8}-\\d{6}_" + pid + "(\\.\\d+)?\\.log");
  std::vector<int> seqs;
  std::uint64_t biggest = 0;
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, name)) << n;
    biggest = std::max<std::uint64_t>(biggest, stdfs::file_size(Sub(n)));
    for (const Record& r : ParseFile(Sub(n))) seqs.push_back(std::stoi(r.text.substr(4)));
  }
  std::sort(seqs.begin(), seqs.end());
  ASSERT_FALSE(seqs.empty());
  // What is kept is an unbroken run ending with the last record.
  EXPECT_EQ(seqs.back(), c.records - 1);
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
  EXPECT_TRUE(std::find(names.begin(), names.end(),
                        stdfs::path(platform::log::CurrentLogFile()).filename().string()) !=
              names.end());

  // With no size limit everything stays in one file; otherwise no file passes the limit.
  if (c.maxKiB == 0) {
    EXPECT_EQ(names.size(), 1u);
  } else {
    EXPECT_LE(biggest, c.maxKiB * 1024u);
  }
  // Without a file cap every record is kept; with a cap the folder holds exactly that many files
  // and the oldest records are gone.
  if (c.maxFiles == 0) {
    EXPECT_EQ(seqs.size(), static_cast<std::size_t>(c.records));
    if (c.maxKiB != 0) {
      EXPECT_GT(names.size(), 1u);
    }
  } else {
    // With no size limit there is only ever one file, whatever the cap.
    EXPECT_EQ(names.size(), c.maxKiB == 0 ? 1u : c.maxFiles);
    if (c.maxKiB != 0) {
      EXPECT_LT(seqs.size(), static_cast<std::size_t>(c.records));
    }
  }
}

// Test names come out like KiB1_Files3.
INSTANTIATE_TEST_SUITE_P(Bounds, RotationTest,
                         ::testing::Values(RotationCase{1, 3, 200}, RotationCase{2, 1, 200},
                                           RotationCase{1, 0, 100}, RotationCase{0, 2, 300}),
                         [](const ::testing::TestParamInfo<RotationCase>& param) {
                           return "KiB" + std::to_string(param.param.maxKiB) + "_Files" +
                                  std::to_string(param.param.maxFiles);
                         });

TEST_F(LoggingTest, CapRemovesOldestFilesOfThisProgramOnly) {
  struct Existing {
    const char* name;
    std::time_t age;  // seconds before now
  };
  // Three names match this program's pattern, and with the new file a cap of 3 means the oldest
  // must go; the rest do not match: no time and pid, a .bak suffix, a longer program name, another
  // program.
  const Existing existing[] = {
      {"Cap_20190101-000000_11.log", 3000},
      {"Cap_20200101-000000_22.3.log", 2000},
      {"Cap_20210101-000000_33.log", 1000},
      {"Cap_notes.log", 5000},
      {"Cap_20180101-000000_44.log.bak", 5000},
      {"Capture_20180101-000000_55.log", 5000},
      {"Other_20180101-000000_66.log", 5000},
  };
  const std::time_t now = std::time(nullptr);
  for (const Existing& e : existing) {
    std::ofstream(Sub(e.name)) << "old\n";
    // Access and modification times are set to now minus age, with ages ordered like the dates in
    // the names.
    const timespec times[2] = {{now - e.age, 0}, {now - e.age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Sub(e.name).c_str(), times, 0), 0);
  }

  ASSERT_EQ(InitLogger("Cap", dir_, 1024, 3), 0);
  std::vector<std::string> expected = {
      "Cap_20200101-000000_22.3.log",  "Cap_20210101-000000_33.log",
      "Cap_notes.log",                 "Cap_20180101-000000_44.log.bak",
      "Capture_20180101-000000_55.log", "Other_20180101-000000_66.log",
      stdfs::path(platform::log::CurrentLogFile()).filename().string(),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FileNames(dir_), expected);
}

// --------------------------------------------------------------------------
// Standard error

TEST_F(LoggingTest, BeforeInitRecordsGoToStandardError) {
  // Shutdown first makes sure no earlier logger is open, so CurrentLogFile is empty.
  platform::log::ShutdownLogger();
  EXPECT_EQ(platform::log::CurrentLogFile(), "");
  StderrCapture capture;
  TLOG(2) << "before init";
  MlogHappened("lib.c", 9, "Lib::Run", 1, "from library");
  // Finish restores standard error before parsing, so both records are read.
  const std::vector<Record> records = ParseLines(capture.Finish());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].severity, 'W');
  EXPECT_EQ(records[0].text, "before init");
  EXPECT_EQ(records[1].function, "Lib::Run");
  EXPECT_EQ(records[1].text, "from library");
}

TEST_F(LoggingTest, ShutdownReturnsToStandardError) {
  ASSERT_EQ(InitLogger("Shutdown", dir_, 0, 0), 0);
  const std::string path = platform::log::CurrentLogFile();
  TLOG(1) << "to file";
  platform::log::ShutdownLogger();
  EXPECT_EQ(platform::log::CurrentLogFile(), "");

  StderrCapture capture;
  TLOG(1) << "to stderr";
  const std::vector<Record> records = ParseLines(capture.Finish());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "to stderr");
  // The file still holds only its one record.
  EXPECT_EQ(ParseFile(path).size(), 1u);
}

TEST_F(LoggingTest, UnusableFolderFailsAndRecordsGoToStandardError) {
  std::ofstream(Sub("plain-file")) << "not a folder";
  // With the Q drive variable unset, the Q: path cannot be resolved.
  unsetenv("TAVIX_DRIVE_Q");
  const std::vector<std::string> folders = {
      Sub("plain-file") + "/logs",
      Sub("plain-file") + "\\nested\\logs",
      "Q:\\Kovalo\\logs",
      "",
  };
  for (const std::string& folder : folders) {
    // A working log first, so that the failure also shows it is given up.
    ASSERT_EQ(InitLogger("Fail", Sub("good"), 0, 0), 0);
    // A failed init returns -1 and drops the working log, so CurrentLogFile becomes empty.
    EXPECT_EQ(InitLogger("Fail", folder, 1024, 10), -1) << folder;
    EXPECT_EQ(platform::log::CurrentLogFile(), "") << folder;

    StderrCapture capture;
    TLOG(3) << "still logging";
    const std::vector<Record> records = ParseLines(capture.Finish());
    ASSERT_EQ(records.size(), 1u) << folder;
    EXPECT_EQ(records[0].text, "still logging");
    EXPECT_EQ(records[0].severity, 'E');
  }
  // Nothing was created under the plain file.
  EXPECT_FALSE(stdfs::exists(Sub("plain-file") + "/logs"));
}

// --------------------------------------------------------------------------
// Folders that refuse the log

namespace {

// The lines standard error heard about the log files of program, in order;
// records that went there are left out.
std::vector<std::string> Notices(const std::string& text, const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only lines starting with "<program> log: " count; record lines start with a date and never
    // match.
    if (line.rfind(program + " log: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Puts path in place of the first {}; text without one is returned unchanged.
std::string WithPath(std::string text, const std::string& path) {
  const std::size_t at = text.find("{}");
  return at == std::string::npos ? text : text.replace(at, 2, path);
}

}  // namespace

struct NeverUsableCase {
  const char* name;
  const char* program;
  std::string folder;  // under the test's folder, where it starts with '/'
  const char* notice;  // "{}" stands for the folder as given
};

class NeverUsableFolderTest : public LoggingTest,
                              public ::testing::WithParamInterface<NeverUsableCase> {};

TEST_P(NeverUsableFolderTest, SetUpSaysOnceWhyNoFileCanBeMade) {
  const NeverUsableCase& c = GetParam();
  std::ofstream(Sub("plain-file")) << "not a folder";
  unsetenv("TAVIX_DRIVE_Q");
  // Folders starting with / go under the test's folder; the others, the drive path and the empty
  // one, are used as given.
  const std::string folder = c.folder.rfind('/', 0) == 0 ? dir_ + c.folder : c.folder;
  StderrCapture capture;
  EXPECT_EQ(InitLogger(c.program, folder, 1024, 10), -1);
  TLOG(1) << "after the set-up";
  const std::string heard = capture.Finish();
  // Exactly one notice, naming the folder as given and the system's error text; records still
  // reach standard error afterwards.
  EXPECT_EQ(Notices(heard, c.program), std::vector<std::string>{WithPath(c.notice, folder)})
      << heard;
  EXPECT_NE(heard.find("] after the set-up\n"), std::string::npos) << heard;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NeverUsableFolderTest,
    ::testing::Values(
        NeverUsableCase{"FileInTheWay", "Fail", "/plain-file/logs",
                        "Fail log: cannot create '{}': Not a directory; records go to "
                        "standard error"},
        NeverUsableCase{"UnmappedDrive", "Fail", "Q:\\Kovalo\\logs",
                        "Fail log: cannot create '{}': No such device; records go to "
                        "standard error"},
        NeverUsableCase{"NoFolder", "Fail", "",
                        "Fail log: cannot create '{}': No such device; records go to "
                        "standard error"},
        NeverUsableCase{"NameWithAFolder", "a/b", "/logs",
                        "a/b log: cannot create '{}': Invalid argument; records go to "
                        "standard error"}),
    [](const ::testing::TestParamInfo<NeverUsableCase>& param) { return param.param.name; });

struct RefusalCase {
  const char* name;
  bool readOnly;         // mounted read-only: no file can be made
  std::size_t leftFree;  // bytes the log finds free on a writable mount
  // -1 when no file can be made at all; 0 when the file is made and only the writes fail.
  int initResult;
  const char* stopped;   // "{}" stands for the log file's path
  const char* goesOn;
  bool recordsLost;      // else they went to standard error meanwhile
};

class RefusingFolderTest : public LoggingTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

// The folder is a tmpfs of four pages, read-only or filled as another program
// would fill it, and then writable or emptied again as an operator would.
TEST_P(RefusingFolderTest, StandardErrorHearsOnceWhenRecordsStopAndOnceWhenTheyGoOn) {
  const RefusalCase& c = GetParam();
  const std::string folder = Sub("logs");
  ASSERT_TRUE(stdfs::create_directory(folder));
  // A 16 KiB tmpfs is mounted on the folder; the test is skipped where mounting fails.
  testsupport::TmpfsMount mount(folder, 16 * 1024, c.readOnly);
  if (!mount.mounted()) GTEST_SKIP() << mount.failure();
  if (!c.readOnly) {
    // Fills the mount until leftFree bytes remain.
    ASSERT_TRUE(mount.Fill(c.leftFree));
  }

  StderrCapture capture;
  EXPECT_EQ(InitLogger("Refused", folder, 0, 0), c.initResult);
  int logged = 0;
  // Records of one length: none fits where an earlier one did not.
  const auto logOne = [&logged] {
    // Zero-padded to six digits, so every record has the same length and the number can be read
    // back with substr(4, 6).
    TLOG(1) << "seq=" << std::setw(6) << std::setfill('0') << logged++ << ' '
            << std::string(100, 'r');
  };
  if (c.leftFree != 0) {
    // The space must run out inside a record, as it mostly does.
    logOne();
    // The file now holds exactly one record, so its size is the record length; if leftFree were a
    // multiple of it, records would end exactly at the limit and none would be cut, so one shorter
    // record shifts them.
    if (c.leftFree % stdfs::file_size(platform::log::CurrentLogFile()) == 0) TLOG(1) << "shift";
  }
  while (Notices(capture.SoFar(), "Refused").empty() && logged < 1000) logOne();
  ASSERT_EQ(Notices(capture.SoFar(), "Refused").size(), 1u) << capture.SoFar();
  // On a read-only mount nothing was ever written, so refusals start at 0; otherwise the record
  // that raised the notice is the first refused.
  const int firstRefused = c.readOnly ? 0 : logged - 1;
  if (c.leftFree != 0) {
    // What the disk took of the refused record was cut off again.
    EXPECT_LT(stdfs::file_size(platform::log::CurrentLogFile()), c.leftFree);
  }
  // Five more refused records; with the first refused one they make the 6 lost records that the
  // second notice reports.
  for (int i = 0; i < 5; ++i) logOne();
  // Longer than any record before, so that it cannot fit where they did not.
  const std::string handlerText(300, 'h');
  // While the file refuses, this record must still appear exactly once.
  TLOG_IN_SIGNAL_HANDLER(3, handlerText.c_str());
  const int refusedUntil = logged;

  // Making the mount writable or emptying it lets records in again.
  ASSERT_TRUE(c.readOnly ? mount.SetReadOnly(false) : (mount.Empty(), true));
  // A file that could not be made is tried again a second later.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        logOne();
        return Notices(capture.SoFar(), "Refused").size() >= 2;
      },
      std::chrono::seconds(20)));
  // The record that brought the second notice is the first one accepted.
  const int recoveredAt = logged - 1;
  logOne();
  const std::string path = platform::log::CurrentLogFile();
  ASSERT_FALSE(path.empty());
  const std::string heard = capture.Finish();
  const std::vector<std::string> expected = {WithPath(c.stopped, path),
                                             WithPath(c.goesOn, path)};
  EXPECT_EQ(Notices(heard, "Refused"), expected) << heard;

  // Every record is whole, in the file or on standard error, but for those
  // the file refused; a handler's record is never lost.
  std::map<int, int> seen;
  std::string onStderr;
  std::istringstream lines(heard);
  for (std::string line; std::getline(lines, line);) {
    // Notice lines are dropped; the rest are records that went to standard error.
    if (line.rfind("Refused log: ", 0) != 0) onStderr += line + "\n";
  }
  const std::vector<Record> fromStderr = ParseLines(onStderr);
  std::vector<Record> all = ParseFile(path);
  all.insert(all.end(), fromStderr.begin(), fromStderr.end());
  int handlerRecords = 0;
  for (const Record& r : all) {
    if (r.text == handlerText) ++handlerRecords;
    if (r.text.rfind("seq=", 0) == 0) ++seen[std::stoi(r.text.substr(4, 6))];
  }
  EXPECT_EQ(handlerRecords, 1);
  for (int seq = 0; seq < logged; ++seq) {
    // Refused records are those in [firstRefused, refusedUntil); they are missing when records are
    // lost and appear once, on standard error, otherwise.
    const bool refused = seq >= firstRefused && seq < refusedUntil;
    EXPECT_EQ(seen[seq], c.recordsLost && refused ? 0 : 1) << "record " << seq;
  }
  EXPECT_GE(recoveredAt, refusedUntil);
  // The first record after the space came back is the first one kept.
  if (c.recordsLost) {
    EXPECT_EQ(recoveredAt, refusedUntil);
  }
  // What fitted stayed: the file refused only once the space was used up.
  if (c.leftFree != 0) {
    // With 8192 bytes free and records of over 100 bytes, more than 10 fit before the space runs
    // out.
    EXPECT_GT(firstRefused, 10);
  }
}

// FullAtStart leaves no bytes free, so InitLogger still makes the file (returns 0) but its first
// write fails.
INSTANTIATE_TEST_SUITE_P(
    Mounts, RefusingFolderTest,
    ::testing::Values(
        RefusalCase{"ReadOnly", true, 0, -1,
                    "Refused log: cannot create '{}': Read-only file system; records go to "
                    "standard error",
                    "Refused log: records go to '{}' from now on", false},
        RefusalCase{"FullAtStart", false, 0, 0,
                    "Refused log: cannot write '{}': No space left on device; records are "
                    "lost until it can be written again",
                    "Refused log: '{}' is written again after 6 lost records", true},
        RefusalCase{"FillsWhileWriting", false, 8192, 0,
                    "Refused log: cannot write '{}': No space left on device; records are "
                    "lost until it can be written again",
                    "Refused log: '{}' is written again after 6 lost records", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// --------------------------------------------------------------------------
// Records from a signal handler

TEST_F(LoggingTest, SignalHandlerRecordsHaveTheOrdinaryFormAndGoWhereRecordsGo) {
  // A size limit of 1 KiB makes the file rotate after a few records.
  ASSERT_EQ(InitLogger("Handler", dir_, 1, 0), 0);
  const std::time_t before = std::time(nullptr);
  TLOG(1) << "ordinary";
  const int line = __LINE__; TLOG_IN_SIGNAL_HANDLER(3, "from a handler");
  const std::time_t after = std::time(nullptr);
  std::vector<Record> records = ParseFile(platform::log::CurrentLogFile());
  ASSERT_EQ(records.size(), 2u);
  const Record& record = records[1];
  EXPECT_EQ(record.text, "from a handler");
  EXPECT_EQ(record.severity, 'E');
  EXPECT_EQ(record.file, "logging_test.cpp");
  EXPECT_EQ(record.line, line);
  // The handler macro names the same function as TLOG in the same body.
  EXPECT_EQ(record.function, records[0].function);
  EXPECT_EQ(record.tid, ThreadId());
  std::tm parts = record.time;
  const std::time_t stamped = std::mktime(&parts);
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);

  // After the file rotated, into the new one; a long text is cut, but the
  // record stays whole.
  const std::string first = platform::log::CurrentLogFile();
  while (platform::log::CurrentLogFile() == first) TLOG(1) << std::string(100, 'r');
  // The loop ran until the file changed, so this record must land in the new file; its 3000-byte
  // text is cut to at least 1024 bytes and still parses as one record.
  TLOG_IN_SIGNAL_HANDLER(2, std::string(3000, 'x').c_str());
  records = ParseFile(platform::log::CurrentLogFile());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().severity, 'W');
  EXPECT_EQ(records.back().text.find_first_not_of('x'), std::string::npos);
  EXPECT_GE(records.back().text.size(), 1024u);
  EXPECT_LT(records.back().text.size(), 3000u);

  // Detail records only while switched on, as for TLOG.
  const std::size_t count = records.size();
  TLOG_IN_SIGNAL_HANDLER(0, "detail");
  // Level 0 with detail off is dropped, so the count stays the same.
  EXPECT_EQ(ParseFile(platform::log::CurrentLogFile()).size(), count);

  platform::log::ShutdownLogger();
  StderrCapture capture;
  // After shutdown, handler records go to standard error too.
  TLOG_IN_SIGNAL_HANDLER(3, "after shutdown");
  records = ParseLines(capture.Finish());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "after shutdown");
}

namespace {

// Atomic because the handler runs on the writer thread while the main thread polls the count.
std::atomic<int> g_handledSignals{0};

// The count only rises if the record returns without waiting on anything the interrupted thread
// holds.
void RecordFromHandler(int) {
  TLOG_IN_SIGNAL_HANDLER(2, "from a handler");
  g_handledSignals.fetch_add(1);
}

}  // namespace

// A crash may stop a thread in the middle of its own record or allocation; a
// record from the handler that waited for the logger's lock or the allocator
// would never end.
TEST_F(LoggingTest, SignalHandlerRecordIsWrittenWhileItsThreadIsInsideARecord) {
  ASSERT_EQ(InitLogger("Interrupted", dir_, 0, 0), 0);
  g_handledSignals = 0;  // an earlier run of this case in the process counted too
  struct sigaction action {};
  action.sa_handler = RecordFromHandler;
  // SA_RESTART resumes calls that the signal interrupts, so the writer's own writes are not cut
  // short with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> stop{false};
  // Logs records of varying length without pause, so signals land at arbitrary points inside a
  // record.
  std::thread writer([&stop] {
    for (int i = 0; !stop; ++i) TLOG(1) << "ordinary " << i << ' ' << std::string(i % 500, 'o');
  });
  constexpr int kSignals = 300;
  for (int i = 0; i < kSignals; ++i) {
    // Each signal is waited for, up to 20 s, before the next is sent, so handler runs never
    // overlap.
    ASSERT_EQ(pthread_kill(writer.native_handle(), SIGUSR1), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_handledSignals.load() <= i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (g_handledSignals.load() <= i) {
      writer.detach();  // stuck for good
      FAIL() << "the handler of signal " << i << " never returned";
    }
  }
  stop = true;
  writer.join();
  // Restores the previous action for the tests that follow.
  sigaction(SIGUSR1, &previous, nullptr);

  int fromHandler = 0;
  for (const Record& record : ParseFile(platform::log::CurrentLogFile())) {
    if (record.text == "from a handler") ++fromHandler;
  }
  // Every handler record reached the file.
  EXPECT_EQ(fromHandler, kSignals);
}
