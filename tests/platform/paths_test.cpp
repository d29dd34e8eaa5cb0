/*
 * Checks the path layer that lets Windows-style paths work on Linux: drive letters are mapped
 * through one environment variable per drive, backslashes become slashes, and helpers join, split,
 * qualify and probe paths. Most tests set or clear those variables with ScopedEnvironment for
 * their own duration, so each case sees a known mapping. Folder checks run against a TempFolder.
 * Where an answer depends on the effective user, the test either branches on it or forks a child
 * that switches to another user. ReadWholeFile runs in forked children with a time bound, so a
 * read that blocks fails its case instead of hanging the program, and the child's log is gathered
 * to check the refusal reason.
 */
#include "platform/fs/paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/log/logging.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

namespace {

namespace fs = platform::fs;
using testsupport::ScopedEnvironment;
using testsupport::TempFolder;

// One mapping case; native is nullopt where the path cannot be mapped, as for a drive with no
// variable or a network share.
struct MapCase {
  const char* path;
  std::optional<std::string> native;
};

TEST(ToNativePath, MapsDrivesSeparatorsAndShares) {
  // The drive value ends in a slash, so "d:" alone maps to exactly that value, and "d:\\x" maps to
  // the value plus "x" with no doubled slash.
  ScopedEnvironment drive("TAVIX_DRIVE_D", "/srv/recordings/");
  // Clearing the variable for Q makes q: an unmapped drive, which must give nullopt.
  ScopedEnvironment noDrive("TAVIX_DRIVE_Q", nullptr);
  // Drive letters match in either case, and the drive-relative "d:TavixRecorder" maps like the
  // rooted form. A UNC share is never mapped. A Linux or relative path only has its backslashes
  // turned into slashes, and empty stays empty.
  const MapCase cases[] = {
      {"d:\\TavixRecorder", "/srv/recordings/TavixRecorder"},
      {"D:\\TavixRecorder\\a.ts", "/srv/recordings/TavixRecorder/a.ts"},
      {"d:", "/srv/recordings/"},
      {"d:TavixRecorder", "/srv/recordings/TavixRecorder"},
      {"q:\\x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"/home/u\\Kovalo\\logs", "/home/u/Kovalo/logs"},
      {"converttools\\ffmpeg.exe", "converttools/ffmpeg.exe"},
      {"", ""},
  };
  // Streaming c.path names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(fs::ToNativePath(c.path), c.native) << c.path;
}

// A drive followed by either separator, or a UNC share, counts as fully qualified. A root-relative
// "\\x", a drive-relative "C:x" and a bare "C:" do not. A path starting with "/" is taken as
// absolute, although "\\x" is not.
TEST(IsFullyQualified, FollowsWindowsRulesAndAcceptsLinuxAbsolutePaths) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\x", true},      {"c:/x", true},     {"\\\\srv\\share", true}, {"/usr/bin", true},
      {"\\x", false},       {"C:x", false},     {"C:", false},            {"x\\y", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(fs::IsFullyQualified(path), expected) << path;
}

// On refusal the output string must be left exactly as it was, not cleared or half written.
TEST(JoinPath, RefusesAnEmptyBase) {
  std::string out = "untouched";
  EXPECT_FALSE(fs::JoinPath("", "\\TavixRecorder_1.ts", &out));
  EXPECT_EQ(out, "untouched");
}

// A leading separator on the relative part or a trailing one on the base is not doubled. The
// separator added is always a backslash, even after a Linux base, as "/tmp/x\\a.ts" shows. An
// empty relative part still leaves one trailing separator.
TEST(JoinPath, PutsExactlyOneSeparatorBetween) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"d:\\rec", "\\a.ts", "d:\\rec\\a.ts"},
      {"d:\\rec\\", "a.ts", "d:\\rec\\a.ts"},
      {"/tmp/x", "a.ts", "/tmp/x\\a.ts"},
      {"d:\\rec", "", "d:\\rec\\"},
  };
  for (const auto& [base, relative, expected] : cases) {
    std::string out;
    ASSERT_TRUE(fs::JoinPath(base, relative, &out));
    EXPECT_EQ(out, expected);
  }
}

// Both separators split. A parent at the root keeps its separator ("C:\\" and "/"), while a bare
// name has the empty string as its parent.
TEST(PathParts, SplitEitherForm) {
  EXPECT_EQ(fs::ParentPath("C:\\App\\ffmpeg.exe"), "C:\\App");
  EXPECT_EQ(fs::ParentPath("C:\\ffmpeg.exe"), "C:\\");
  EXPECT_EQ(fs::ParentPath("/opt/tavix/bin/TavixRecorder"), "/opt/tavix/bin");
  EXPECT_EQ(fs::ParentPath("/TavixRecorder"), "/");
  EXPECT_EQ(fs::ParentPath("name"), "");
  EXPECT_EQ(fs::FileName("d:\\rec\\TavixRecorder_1.ts"), "TavixRecorder_1.ts");
  EXPECT_EQ(fs::FileName("/a/b"), "b");
}

// APPDATA wins over XDG_CONFIG_HOME, which wins over HOME plus "/.config". HOME is set for the
// whole test so that the last step gives a known value.
TEST(KnownFolder, FallsBackFromVariableToXdgToHome) {
  ScopedEnvironment home("HOME", "/home/someone");
  {
    ScopedEnvironment appData("APPDATA", "/data/roaming");
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(fs::GetKnownFolder(fs::KnownFolder::AppData), "/data/roaming");
  }
  {
    ScopedEnvironment appData("APPDATA", nullptr);
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(fs::GetKnownFolder(fs::KnownFolder::AppData), "/xdg/config");
  }
  {
    ScopedEnvironment appData("APPDATA", nullptr);
    ScopedEnvironment xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(fs::GetKnownFolder(fs::KnownFolder::AppData), "/home/someone/.config");
  }
  {
    // AllUsersProfile falls back in the same way, to XDG_STATE_HOME and then to HOME plus
    // "/.local/state".
    ScopedEnvironment allUsers("ALLUSERSPROFILE", nullptr);
    ScopedEnvironment xdg("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(fs::GetKnownFolder(fs::KnownFolder::AllUsersProfile), "/home/someone/.local/state");
  }
}

// The expectation holds only while this test binary is built under the name platform_fs_test.
TEST(ProgramFilePath, NamesThisTestProgram) {
  EXPECT_EQ(fs::FileName(fs::ProgramFilePath()), "platform_fs_test");
}

// The result must match what an unprivileged user may use.
TEST(FreeBytesAvailable, CountsWhatTheUserMayWrite) {
  TempFolder folder;
  struct statvfs vfs;
  ASSERT_EQ(statvfs(folder.path().c_str(), &vfs), 0);
  const auto bytes = fs::FreeBytesAvailable(folder.path());
  ASSERT_TRUE(bytes.has_value());
  // statvfs counts blocks in units of f_frsize. For example, 1000 available blocks of 4096 bytes
  // give 4096000 bytes.
  const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // Other processes write meanwhile; what matters is f_bavail, not f_bfree.
  EXPECT_NEAR(static_cast<double>(*bytes), static_cast<double>(available), 64.0 * 1024 * 1024);
}

// A regular file, a missing path, an unmapped drive and the empty string each give an empty
// optional.
TEST(FreeBytesAvailable, FailsForAFileAMissingPathAndAnUnmappedDrive) {
  TempFolder folder;
  const std::string file = folder.path() + "/plain";
  // The temporary ofstream is flushed and closed at the end of the statement, so the file exists
  // before it is checked.
  std::ofstream(file) << "x";
  ScopedEnvironment noDrive("TAVIX_DRIVE_D", nullptr);
  EXPECT_FALSE(fs::FreeBytesAvailable(file));
  EXPECT_FALSE(fs::FreeBytesAvailable(folder.path() + "/missing"));
  EXPECT_FALSE(fs::FreeBytesAvailable("d:\\TavixRecorder"));
  EXPECT_FALSE(fs::FreeBytesAvailable(""));
}

// One folder case: whether the path should count as a writable directory and whether it should
// count as the file system root.
struct FolderCase {
  std::string path;
  bool writable;
  bool root;
};

TEST(FolderKinds, WritableFoldersAndTheFileSystemRoot) {
  TempFolder folder;
  const std::string file = folder.path() + "/plain";
  std::ofstream(file) << "x";
  // R maps to "/" and T to the temp folder, so drive forms go through the same checks as native
  // paths.
  ScopedEnvironment rootDrive("TAVIX_DRIVE_R", "/");
  ScopedEnvironment tempDrive("TAVIX_DRIVE_T", folder.path().c_str());
  ScopedEnvironment noDrive("TAVIX_DRIVE_D", nullptr);
  // Expected writability of the root cases follows the effective user, because the check is made
  // for that user.
  const bool asRoot = geteuid() == 0;  // root may write into "/"
  // "/tmp/.." must count as the root, so IsFileSystemRoot cannot be a plain text comparison. A
  // file, a missing path, an unmapped drive and empty are neither writable folders nor a root.
  const FolderCase cases[] = {
      {folder.path(), true, false},
      {"T:\\", true, false},
      {"/", asRoot, true},
      {"/tmp/..", asRoot, true},
      {"R:\\", asRoot, true},
      {file, false, false},
      {folder.path() + "/missing", false, false},
      {"d:\\TavixRecorder", false, false},
      {"", false, false},
  };
  for (const FolderCase& c : cases) {
    EXPECT_EQ(fs::IsWritableDirectory(c.path), c.writable) << c.path;
    EXPECT_EQ(fs::IsFileSystemRoot(c.path), c.root) << c.path;
  }
}

// A folder counts as writable only if the checking user may write into it. Mode 0555 takes the
// write bit away from everyone.
TEST(FolderKinds, AFolderOfAnotherUserIsNotWritable) {
  TempFolder folder;
  const std::string closed = folder.path() + "/closed";
  const std::string open = folder.path() + "/open";
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);  // whatever the umask
  // The parent is opened to 0755 so that another user can search it and reach both subfolders.
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  // A non-root user is already subject to the 0555 mode, so no fork is needed. The mode is
  // restored before returning.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    EXPECT_FALSE(fs::IsWritableDirectory(closed));
    EXPECT_TRUE(fs::IsWritableDirectory(open));
    chmod(closed.c_str(), 0755);
    return;
  }
  // Root may write anywhere: the question is asked as another user.
  const pid_t pid = fork();
  // The child drops its group before its user, since after setuid it could no longer change its
  // group. Exit 3 marks a failed drop, 0 the expected pair of answers, and 1 a wrong answer.
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(!fs::IsWritableDirectory(closed) && fs::IsWritableDirectory(open) ? 0 : 1);
  }
  int status = 0;
  // The parent reaps the child and accepts only a normal exit with code 0, so a crash or either
  // failure code fails the test.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Every missing level below the mapped drive's folder is created in one call.
TEST(CreateDirectories, MakesEveryLevelOnAMappedDrive) {
  TempFolder folder;
  ScopedEnvironment drive("TAVIX_DRIVE_D", folder.path().c_str());
  std::error_code error;
  ASSERT_TRUE(fs::CreateDirectories("d:\\TavixRecorder\\a\\b", &error)) << error.message();
  EXPECT_TRUE(fs::IsDirectory(folder.path() + "/TavixRecorder/a/b"));
}

// Both failures must set the error code: an unmapped drive, and a path whose middle part is a
// regular file.
TEST(CreateDirectories, ReportsAnErrorForAnUnmappedDriveOrAFileInTheWay) {
  TempFolder folder;
  ScopedEnvironment noDrive("TAVIX_DRIVE_D", nullptr);
  std::error_code error;
  EXPECT_FALSE(fs::CreateDirectories("d:\\TavixRecorder", &error));
  EXPECT_TRUE(error);
  std::ofstream(folder.path() + "/file") << "x";
  // Clearing between the calls shows that the second call set the error itself.
  error.clear();
  EXPECT_FALSE(fs::CreateDirectories(folder.path() + "/file/sub", &error));
  EXPECT_TRUE(error);
}

// A file gives not_a_directory, while a missing path and an unmapped drive both give
// no_such_file_or_directory.
TEST(SyncFolder, SyncsAFolderAndTellsWhyNot) {
  TempFolder top;
  std::ofstream(top.path() + "/file") << "x";
  struct Case {
    std::string path;
    std::error_code expected;
  };
  for (const Case& c : {Case{top.path(), {}},
                        Case{top.path() + "/file", std::make_error_code(std::errc::not_a_directory)},
                        Case{top.path() + "/missing",
                             std::make_error_code(std::errc::no_such_file_or_directory)},
                        Case{"q:\\TavixRecorder",
                             std::make_error_code(std::errc::no_such_file_or_directory)}}) {
    std::error_code error;
    // !c.expected is true for an empty error code, so success is expected exactly when no error
    // is, which here is only the folder case.
    EXPECT_EQ(platform::fs::SyncFolder(c.path, &error), !c.expected) << c.path;
    EXPECT_EQ(error, c.expected) << c.path << ": " << error.message();
  }
}

// The old content is longer than the new, so any leftover tail would show in the read-back. The
// 0600 mode must still hold after the file is replaced.
TEST(WriteFileAtomically, ReplacesTheWholeFileAndKeepsItsPermissions) {
  TempFolder folder;
  const std::string file = folder.path() + "/settings.ini";
  std::ofstream(file) << "old content that is longer than the new one";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(fs::WriteFileAtomically(file, "new"));
  EXPECT_EQ(testsupport::ReadFile(file), "new");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Masking with 0777 compares only the permission bits and drops the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(testsupport::ListFiles(folder.path()).size(), 1u);
}

// A missing folder fails the write and leaves no temporary file in the parent either.
TEST(WriteFileAtomically, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  TempFolder folder;
  EXPECT_FALSE(fs::WriteFileAtomically(folder.path() + "/missing/x.ini", "data"));
  EXPECT_TRUE(testsupport::ListFiles(folder.path()).empty());
}

// ReadWholeFile run in a child process, so that a read that would wait for
// good fails the case instead of holding up the test program. The child logs
// into a folder of its own.
struct WholeRead {
  bool ended = false;  // within the bound
  bool read = false;
  std::string log;
};

// The child optionally reads once before InitLogger, then reads `reads` times, and exits 0 only if
// the last read succeeded. RunForkedWithin gives no value if the child has not ended within 20
// seconds, which becomes ended == false. All files in the child's log folder are joined into log.
WholeRead ReadWholeFileInChild(const std::string& path, std::uint64_t maxBytes,
                               bool alsoBeforeTheLog = false, int reads = 1) {
  TempFolder logs;
  const std::optional<int> status = testsupport::RunForkedWithin(std::chrono::seconds(20), [&] {
    std::string content;
    if (alsoBeforeTheLog) fs::ReadWholeFile(path, &content, maxBytes);
    InitLogger("whole_read", logs.path(), 1024, 0);
    bool read = false;
    for (int i = 0; i < reads; ++i) read = fs::ReadWholeFile(path, &content, maxBytes);
    return read ? 0 : 1;
  });
  WholeRead outcome;
  outcome.ended = status.has_value();
  // Comparing the optional with 0 is false when it is empty, so a child that did not end never
  // counts as a read.
  outcome.read = status == 0;
  for (const std::string& file : testsupport::ListFiles(logs.path())) {
    outcome.log += testsupport::ReadFile(file);
  }
  return outcome;
}

// The search restarts one past each hit, so overlapping matches count too. For example, "aaa"
// holds "aa" twice.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One read case: its label, the path, the size bound, whether the read should succeed, and the
// reason expected in the log.
struct WholeReadCase {
  const char* what;
  std::string path;
  std::uint64_t maxBytes;
  bool read;
  std::string logged;  // the reason in the log; "" for none
};

// The FIFO has no writer, so opening it for reading would wait. The case passes only if the file's
// type is judged without waiting.
TEST(ReadWholeFile, TakesRegularFilesWithinTheBoundAndRefusesOthersWithoutWaiting) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 2048 bytes sits exactly at the bound and is accepted; 2049 is one byte over and refused.
  const std::string atBound = folder.path() + "/at_bound.ini";
  std::ofstream(atBound) << std::string(2048, 'x');
  const std::string overBound = folder.path() + "/over_bound.ini";
  std::ofstream(overBound) << std::string(2049, 'x');
  // A symbolic link to a regular file is followed and read like the file itself.
  const std::string link = folder.path() + "/link.ini";
  ASSERT_EQ(symlink(atBound.c_str(), link.c_str()), 0);
  const std::string notRegular = "it is not a regular file: ";
  // Refusals by type or size log a reason, but a missing file fails without any "File not read"
  // line.
  const WholeReadCase cases[] = {
      {"a FIFO", fifo, 2048, false, notRegular + fifo},
      {"a folder", folder.path(), 2048, false, notRegular + folder.path()},
      {"a device", "/dev/zero", 2048, false, notRegular + "/dev/zero"},
      {"a file over the bound", overBound, 2048, false, "it is larger than 2048 bytes: " + overBound},
      // /proc gives its files' size as 0: the bound holds while reading.
      {"a system file over the bound", "/proc/self/status", 16, false,
       "it is larger than 16 bytes: /proc/self/status"},
      {"a file at the bound", atBound, 2048, true, ""},
      {"a link to a regular file", link, 2048, true, ""},
      {"a missing file", folder.path() + "/missing.ini", 2048, false, ""},
  };
  for (const WholeReadCase& c : cases) {
    const WholeRead outcome = ReadWholeFileInChild(c.path, c.maxBytes);
    // ended is false only when the child used up its 20 seconds, meaning the read waited.
    ASSERT_TRUE(outcome.ended) << c.what << " was waited for";
    EXPECT_EQ(outcome.read, c.read) << c.what;
    // An empty logged value means no refusal line may appear at all.
    if (c.logged.empty()) {
      EXPECT_EQ(outcome.log.find("File not read"), std::string::npos) << c.what << "\n" << outcome.log;
    } else {
      EXPECT_NE(outcome.log.find("File not read, " + c.logged), std::string::npos)
          << c.what << "\n" << outcome.log;
    }
  }
}

// One read before InitLogger and five after it, all of the same FIFO, must leave exactly one
// refusal line for that path.
TEST(ReadWholeFile, ARefusalReachesTheLogOnceThoughReadAgainAndBeforeTheLogExisted) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const WholeRead outcome = ReadWholeFileInChild(fifo, 2048, true, 5);
  ASSERT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.read);
  EXPECT_EQ(Occurrences(outcome.log, "File not read, it is not a regular file: " + fifo), 1u)
      << outcome.log;
}

}  // namespace
