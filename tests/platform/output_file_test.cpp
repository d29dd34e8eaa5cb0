#include "platform/fs/output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "tests/support/child_process.h"
#include "tests/support/tmpfs_mount.h"

namespace {

namespace fs = platform::fs;
using testsupport::ReadFile;
using testsupport::TempFolder;

TEST(OutputFile, WritesEveryByteIntoANewFile) {
  TempFolder folder;
  const std::string path = folder.path() + "/out.ts";
  fs::OutputFile file;
  std::error_code error;
  ASSERT_TRUE(file.Open(path, &error)) << error.message();
  ASSERT_TRUE(file.Write("abc", 3, &error));
  ASSERT_TRUE(file.Write("de", 2, &error));
  EXPECT_EQ(fs::FileSize(path), 5u);
  EXPECT_TRUE(file.Close(&error));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile(path), "abcde");
}

// An older file at the name, or a link to one, is never opened, emptied or
// written through.
TEST(OutputFile, AnythingAtTheNameStaysAsItIs) {
  TempFolder folder;
  const std::string old = folder.path() + "/out.ts";
  const std::string document = folder.path() + "/document";
  const std::string link = folder.path() + "/link.ts";
  std::ofstream(old) << "an older content";
  std::ofstream(document) << "a document";
  std::filesystem::create_symlink(document, link);
  for (const std::string& path : {old, link}) {
    fs::OutputFile file;
    std::error_code error;
    EXPECT_FALSE(file.Open(path, &error)) << path;
    EXPECT_EQ(error, std::errc::file_exists) << path;
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(ReadFile(old), "an older content");
  EXPECT_EQ(ReadFile(document), "a document");
}

// The reason of a failure reaches the caller with the system's text, and a
// full volume is told apart from other failures.
struct FailureCase {
  const char* name;
  int expected;
  bool diskFull;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OutputFileFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutputFileFailure, CarriesTheReason) {
  const FailureCase& c = GetParam();
  TempFolder folder;
  std::error_code error;
  fs::OutputFile file;
  if (c.expected == ENOSPC) {
    testsupport::TmpfsMount volume(folder.path(), 64 * 1024);
    if (!volume.mounted()) GTEST_SKIP() << volume.failure();
    ASSERT_TRUE(volume.Fill());
    ASSERT_TRUE(file.Open(folder.path() + "/full.ts", &error)) << error.message();
    EXPECT_FALSE(file.Write("abc", 3, &error));
    file.Close(nullptr);
  } else {
    std::filesystem::create_directory(folder.path() + "/taken");
    EXPECT_FALSE(file.Open(folder.path() + "/taken", &error));
  }
  EXPECT_EQ(error.value(), c.expected);
  EXPECT_EQ(error.message(), std::strerror(c.expected));
  EXPECT_EQ(fs::IsDiskFull(error), c.diskFull);
}

INSTANTIATE_TEST_SUITE_P(Failures, OutputFileFailure,
                         ::testing::Values(FailureCase{"VolumeFull", ENOSPC, true},
                                           FailureCase{"FolderInTheWay", EEXIST, false}),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return param.param.name;
                         });

// What a failure's reason says of the volume: full, gone (a drive pulled
// out, a file system's program ended), or taking no files from this user.
TEST(OutputFile, ReasonsAreToldApart) {
  struct Reason {
    int value;
    bool diskFull;
    bool driveGone;
    bool notWritable;
    // The folder's drive takes no new file, whatever it says.
    bool refusing;
  };
  const Reason reasons[] = {
      {ENOSPC, true, false, false, false},   {EDQUOT, true, false, false, false},
      {ENOTCONN, false, true, false, true},  {ECONNABORTED, false, true, false, true},
      {ENODEV, false, true, false, true},    {ENXIO, false, true, false, true},
      {EIO, false, true, false, true},       {EROFS, false, false, true, true},
      {EACCES, false, false, true, true},    {EPERM, false, false, true, true},
      {EEXIST, false, false, false, false},  {EFBIG, false, false, false, true},
      {EUCLEAN, false, false, false, true},  {ENOENT, false, false, false, false},
      {ENOTDIR, false, false, false, false}, {EMFILE, false, false, false, false},
      {ENFILE, false, false, false, false},  {ENOMEM, false, false, false, false},
  };
  for (const Reason& reason : reasons) {
    SCOPED_TRACE(std::strerror(reason.value));
    const std::error_code error(reason.value, std::generic_category());
    EXPECT_EQ(fs::IsDiskFull(error), reason.diskFull);
    EXPECT_EQ(fs::IsDriveGone(error), reason.driveGone);
    EXPECT_EQ(fs::IsNotWritable(error), reason.notWritable);
    EXPECT_EQ(fs::IsRefusingNewFiles(error), reason.refusing);
  }
  // Only the system's reasons count, not another category's same number.
  EXPECT_FALSE(fs::IsDriveGone(std::error_code(EIO, std::iostream_category())));
  EXPECT_FALSE(fs::IsRefusingNewFiles(std::error_code(EIO, std::iostream_category())));
  EXPECT_FALSE(fs::IsRefusingNewFiles(std::error_code()));
}

// A sync refused because the file cannot be synced at all is no failure of
// its drive; one the drive fails (or a gone or full drive) is.
TEST(OutputFile, ASyncTheFileCannotHaveIsToldFromAFailedOne) {
  for (const int unsupported : {EINVAL, EROFS, ENOSYS, ENOTSUP}) {
    SCOPED_TRACE(std::strerror(unsupported));
    EXPECT_TRUE(fs::IsSyncUnsupported(std::error_code(unsupported, std::generic_category())));
  }
  for (const int failed : {EIO, ENOSPC, EDQUOT, ENOTCONN, EBADF}) {
    SCOPED_TRACE(std::strerror(failed));
    EXPECT_FALSE(fs::IsSyncUnsupported(std::error_code(failed, std::generic_category())));
  }
  EXPECT_FALSE(fs::IsSyncUnsupported(std::error_code(EINVAL, std::iostream_category())));
}

// Whether a folder takes a file is tried with a file of its own, made new
// beside whatever is at its name (a link to a document stays, and the
// document too), and nothing of the trial is left, whether the folder took
// it or not.
enum class TrialFolder { Writable, ReadOnly, TakesNoBytes };

struct TrialCase {
  const char* name;
  TrialFolder folder;
  int refusal;  // 0: taken
};

void PrintTo(const TrialCase& c, std::ostream* os) { *os << c.name; }

class FolderTakesNewFile : public ::testing::TestWithParam<TrialCase> {};

TEST_P(FolderTakesNewFile, TriesAFileOfItsOwnAndLeavesNothing) {
  const TrialCase& c = GetParam();
  TempFolder outside;
  TempFolder folder;
  const std::string document = outside.path() + "/document";
  std::ofstream(document) << "a document";
  const std::string link = folder.path() + "/.tavix_trial_" + std::to_string(getpid()) + ".tmp";
  std::filesystem::create_symlink(document, link);
  std::unique_ptr<testsupport::TmpfsMount> volume;
  if (c.folder == TrialFolder::ReadOnly) {
    volume = std::make_unique<testsupport::TmpfsMount>(folder.path(), 64 * 1024, true);
    if (!volume->mounted()) GTEST_SKIP() << volume->failure();
  }
  rlimit limit{};
  limit.rlim_max = RLIM_INFINITY;
  if (c.folder == TrialFolder::TakesNoBytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  std::error_code why;
  const bool taken = fs::FolderTakesNewFile(folder.path(), &why);
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);

  EXPECT_EQ(taken, c.refusal == 0);
  if (c.refusal != 0) {
    EXPECT_EQ(why.value(), c.refusal) << why.message();
    EXPECT_TRUE(fs::IsRefusingNewFiles(why));
  }
  volume.reset();
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{link});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(document), "a document");
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderTakesNewFile,
                         ::testing::Values(TrialCase{"Writable", TrialFolder::Writable, 0},
                                           TrialCase{"ReadOnly", TrialFolder::ReadOnly, EROFS},
                                           TrialCase{"TakesNoBytes", TrialFolder::TakesNoBytes,
                                                     EFBIG}),
                         [](const ::testing::TestParamInfo<TrialCase>& param) {
                           return param.param.name;
                         });

// Where the file system makes no file without a name, a trial file that a
// program ended during its trial left behind goes at the next trial; one of
// a program still running stays, and so does anything at such a name that
// is no plain file (a link to a document).
TEST(FolderTakesNewFileLeftovers, TheTrialFilesOfEndedProgramsGo) {
  TempFolder outside;
  TempFolder folder;
  const std::string document = outside.path() + "/document";
  std::ofstream(document) << "a document";
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string prefix = folder.path() + "/.tavix_trial_";
  const std::string endedFile = prefix + std::to_string(ended) + ".tmp";
  const std::string endedNumbered = prefix + std::to_string(ended) + "_2.tmp";
  const std::string running = prefix + std::to_string(getppid()) + ".tmp";
  const std::string endedLink = prefix + std::to_string(ended) + "_3.tmp";
  const std::string notOurs = prefix + std::to_string(ended) + "x.tmp";
  for (const std::string& file : {endedFile, endedNumbered, running, notOurs}) {
    std::ofstream(file) << "trial";
  }
  std::filesystem::create_symlink(document, endedLink);
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless files" : "named files only");
    fs::SetNamelessTrialFilesForTesting(nameless);
    std::error_code why;
    EXPECT_TRUE(fs::FolderTakesNewFile(folder.path(), &why)) << why.message();
  }
  fs::SetNamelessTrialFilesForTesting(true);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    left.push_back(entry.path().string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {running, endedLink, notOurs};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(ReadFile(document), "a document");
}

// A caller that does not want the reason passes no place for it.
TEST(OutputFile, TheReasonIsOptional) {
  TempFolder folder;
  fs::OutputFile file;
  EXPECT_FALSE(file.Open(folder.path(), nullptr));
  EXPECT_FALSE(file.Write("abc", 3, nullptr));
  EXPECT_TRUE(file.Close(nullptr));
}

TEST(FileSize, OnlyForRegularFiles) {
  TempFolder folder;
  std::ofstream(folder.path() + "/four") << "four";
  EXPECT_EQ(fs::FileSize(folder.path() + "/four"), 4u);
  EXPECT_FALSE(fs::FileSize(folder.path()));
  EXPECT_FALSE(fs::FileSize(folder.path() + "/missing"));
}

}  // namespace
