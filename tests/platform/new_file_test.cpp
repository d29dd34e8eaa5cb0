#include "platform/fs/new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/fuse_volume.h"

namespace {

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempFolder;

TEST(NumberedPath, CountsOnBesideTheName) {
  struct Case {
    std::string path;
    std::string extension;
    unsigned step;
    std::string expected;
  };
  const Case cases[] = {
      {"d:\\rec\\TavixRecorder_2020-01-02_03-04-05.ts", ".ts", 0,
       "d:\\rec\\TavixRecorder_2020-01-02_03-04-05.ts"},
      {"d:\\rec\\TavixRecorder_2020-01-02_03-04-05.ts", ".ts", 1,
       "d:\\rec\\TavixRecorder_2020-01-02_03-04-05_2.ts"},
      {"d:\\rec\\TavixRecorder_2020-01-02_03-04-05.ts", ".ts", 9,
       "d:\\rec\\TavixRecorder_2020-01-02_03-04-05_10.ts"},
      // A name that already carries a number counts on from it.
      {"/rec/TavixRecorder_2020-01-02_03-04-05_2.mp4", ".mp4", 1,
       "/rec/TavixRecorder_2020-01-02_03-04-05_3.mp4"},
      {"/rec/a_10.mp4.part", ".mp4.part", 2, "/rec/a_12.mp4.part"},
      // Not such a number: "_1", a leading zero, letters, too many digits.
      {"/rec/a_1.ts", ".ts", 1, "/rec/a_1_2.ts"},
      {"/rec/a_02.ts", ".ts", 1, "/rec/a_02_2.ts"},
      {"/rec/a_x2.ts", ".ts", 1, "/rec/a_x2_2.ts"},
      {"/rec/a_1234567890.ts", ".ts", 1, "/rec/a_1234567890_2.ts"},
      // An underscore of the folder is not the name's.
      {"/rec_3/a.ts", ".ts", 1, "/rec_3/a_2.ts"},
      {"/rec/a.b.ts", ".ts", 1, "/rec/a.b_2.ts"},
      {"/rec/noextension", ".ts", 1, "/rec/noextension_2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::NumberedPath(c.path, c.extension, c.step), c.expected) << c.path << " " << c.step;
  }
}

// What can be in the way of a new file: the file is then made under the
// next free name and what was there stays exactly as it was.
struct TakenCase {
  const char* name;
  const char* taken;  // "", "file", "link", "dangling link", "folder", "fifo"
  const char* expectedName;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class FreeNameTest : public ::testing::TestWithParam<TakenCase> {
 protected:
  // Puts the kind of thing at path; the link points at a document outside.
  void PutInTheWay(const std::string& kind, const std::string& path) {
    if (kind == "file") std::ofstream(path) << "an older recording";
    if (kind == "link") stdfs::create_symlink(Document(), path);
    if (kind == "dangling link") stdfs::create_symlink(outside_.path() + "/nothing", path);
    if (kind == "folder") stdfs::create_directory(path);
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
  }
  std::string Document() const { return outside_.path() + "/document"; }

  TempFolder folder_;
  TempFolder outside_;
};

TEST_P(FreeNameTest, ANewFileTakesTheFirstFreeName) {
  const TakenCase& c = GetParam();
  std::ofstream(Document()) << "a document";
  const std::string path = folder_.path() + "/TavixRecorder_2020-01-02_03-04-05.ts";
  PutInTheWay(c.taken, path);
  // The next name is taken the same way: the search goes past it too.
  if (std::string(c.taken) != "") PutInTheWay(c.taken, fs::NumberedPath(path, ".ts", 1));

  std::error_code error;
  int fd = -1;
  const auto placed = fs::PlaceUnderFreeName(
      path, ".ts",
      [&](const std::string& candidate, std::error_code* placeError) {
        fd = fs::CreateNewFile(candidate, placeError);
        return fd >= 0;
      },
      &error);
  ASSERT_TRUE(placed) << error.message();
  EXPECT_EQ(*placed, folder_.path() + "/" + c.expectedName);
  ASSERT_EQ(write(fd, "new", 3), 3);
  close(fd);
  EXPECT_EQ(ReadFile(*placed), "new");

  EXPECT_EQ(ReadFile(Document()), "a document");
  const std::string taken = c.taken;
  if (taken == "file") {
    EXPECT_EQ(ReadFile(path), "an older recording");
  } else if (taken == "link" || taken == "dangling link") {
    EXPECT_TRUE(stdfs::is_symlink(path));
  } else if (taken == "folder") {
    EXPECT_TRUE(stdfs::is_empty(path));
  } else if (taken == "fifo") {
    EXPECT_TRUE(stdfs::is_fifo(path));
  }
  EXPECT_FALSE(stdfs::exists(outside_.path() + "/nothing"));
}

INSTANTIATE_TEST_SUITE_P(
    InTheWay, FreeNameTest,
    ::testing::Values(TakenCase{"Free", "", "TavixRecorder_2020-01-02_03-04-05.ts"},
                      TakenCase{"File", "file", "TavixRecorder_2020-01-02_03-04-05_3.ts"},
                      TakenCase{"Link", "link", "TavixRecorder_2020-01-02_03-04-05_3.ts"},
                      TakenCase{"DanglingLink", "dangling link",
                                "TavixRecorder_2020-01-02_03-04-05_3.ts"},
                      TakenCase{"Folder", "folder", "TavixRecorder_2020-01-02_03-04-05_3.ts"},
                      TakenCase{"Fifo", "fifo", "TavixRecorder_2020-01-02_03-04-05_3.ts"}),
    [](const ::testing::TestParamInfo<TakenCase>& param) { return param.param.name; });

// Only a taken name moves the search on; any other failure is the answer.
TEST(PlaceUnderFreeName, OtherFailuresEndTheSearch) {
  TempFolder folder;
  std::error_code error;
  unsigned tries = 0;
  const auto placed = fs::PlaceUnderFreeName(
      folder.path() + "/missing/a.ts", ".ts",
      [&](const std::string& candidate, std::error_code* placeError) {
        ++tries;
        return fs::CreateNewFile(candidate, placeError) >= 0;
      },
      &error);
  EXPECT_FALSE(placed);
  EXPECT_EQ(tries, 1u);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(RenameNoReplace, NeverReplacesWhatIsThere) {
  TempFolder folder;
  const std::string from = folder.path() + "/from";
  const std::string to = folder.path() + "/to";
  std::ofstream(from) << "new";
  stdfs::create_symlink(folder.path() + "/nothing", to);
  std::error_code error;
  EXPECT_FALSE(fs::RenameNoReplace(from, to, &error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_TRUE(stdfs::is_symlink(to));
  EXPECT_EQ(ReadFile(from), "new");

  stdfs::remove(to);
  EXPECT_TRUE(fs::RenameNoReplace(from, to, &error)) << error.message();
  EXPECT_EQ(ReadFile(to), "new");
  EXPECT_FALSE(stdfs::exists(from));
}

// A child given the held file's name for it writes into that very file even
// when a link replaced it at its path; the file is then not moved, and its
// path, no longer its own, is not removed.
TEST(HeldNewFile, AChildWritesTheHeldFileWhateverIsPutAtItsPath) {
  TempFolder folder;
  TempFolder outside;
  const std::string document = outside.path() + "/document";
  std::ofstream(document) << "a document";
  const std::string path = folder.path() + "/a.mp4.part";
  std::ofstream(path) << "in the way";

  fs::HeldNewFile held;
  std::error_code error;
  ASSERT_TRUE(held.Create(path, ".mp4.part", &error)) << error.message();
  EXPECT_EQ(held.path(), folder.path() + "/a_2.mp4.part");
  stdfs::remove(held.path());
  stdfs::create_symlink(document, held.path());

  // "sh" inherits only what it is given; the descriptor is closed on exec.
  const auto unshared = platform::process::Run(
      "sh", {"-c", "printf converted > \"$0\"", held.NameForChild()}, std::chrono::seconds(30));
  EXPECT_NE(unshared.exitCode, 0);
  EXPECT_EQ(held.Size(), 0u);

  const std::string script = "printf converted > " + held.NameForChild();
  platform::process::InheritDescriptor(held.descriptor());
  const auto run = platform::process::Run("sh", {"-c", script}, std::chrono::seconds(30));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(held.Size(), 9u);
  EXPECT_EQ(ReadFile(document), "a document");

  EXPECT_FALSE(held.MoveToFreeName(folder.path() + "/a.mp4", ".mp4", &error));
  EXPECT_FALSE(stdfs::exists(folder.path() + "/a.mp4"));
  EXPECT_FALSE(held.Remove());
  EXPECT_TRUE(stdfs::is_symlink(held.path()));
  EXPECT_EQ(ReadFile(document), "a document");
}

TEST(HeldNewFile, MovesToTheFirstFreeNameAndRemovesOnlyItself) {
  TempFolder folder;
  const std::string target = folder.path() + "/a.mp4";
  std::ofstream(target) << "an older recording";

  fs::HeldNewFile held;
  std::error_code error;
  ASSERT_TRUE(held.Create(target + ".part", ".mp4.part", &error)) << error.message();
  EXPECT_EQ(held.path(), target + ".part");
  const auto moved = held.MoveToFreeName(target, ".mp4", &error);
  ASSERT_TRUE(moved) << error.message();
  EXPECT_EQ(*moved, folder.path() + "/a_2.mp4");
  EXPECT_EQ(held.path(), *moved);
  EXPECT_FALSE(stdfs::exists(target + ".part"));
  EXPECT_EQ(ReadFile(target), "an older recording");

  EXPECT_TRUE(held.Remove());
  EXPECT_FALSE(stdfs::exists(*moved));
}

// Closed before its name goes (a drive served by a program would keep the
// removed name of an open file as a hidden file), the file is still told
// apart from another put at its name.
TEST(HeldNewFile, OnceClosedItStillMovesAndRemovesOnlyItself) {
  TempFolder folder;
  const std::string target = folder.path() + "/a.mp4";
  fs::HeldNewFile held;
  std::error_code error;
  ASSERT_TRUE(held.Create(target + ".part", ".mp4.part", &error)) << error.message();
  ASSERT_EQ(write(held.descriptor(), "converted", 9), 9);
  held.Close();
  EXPECT_EQ(held.descriptor(), -1);
  const auto moved = held.MoveToFreeName(target, ".mp4", &error);
  ASSERT_TRUE(moved) << error.message();
  EXPECT_EQ(ReadFile(target), "converted");

  // Another file in its place is not its to remove.
  stdfs::remove(target);
  std::ofstream(target) << "someone else's";
  EXPECT_FALSE(held.StillAtItsPath());
  EXPECT_FALSE(held.Remove());
  EXPECT_EQ(ReadFile(target), "someone else's");
}

// Where the file system refuses the no-replace flag (FUSE, network file
// systems), hard links (FAT), or both (FAT and exFAT through FUSE), a file
// still moves to the first free name and nothing in the way is replaced.
struct RefusalCase {
  const char* name;
  fs::RefusedRenames refused;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A file made beside target (a ".part" of it) and filled moves to expected;
// the older file at target stays as it was.
void ExpectAFileMovesBeside(const std::string& target, const std::string& expected) {
  std::ofstream(target) << "an older recording";
  fs::HeldNewFile held;
  std::error_code error;
  ASSERT_TRUE(held.Create(target + ".part", ".mp4.part", &error)) << error.message();
  ASSERT_EQ(write(held.descriptor(), "converted", 9), 9);
  const auto moved = held.MoveToFreeName(target, ".mp4", &error);
  ASSERT_TRUE(moved) << error.message();
  EXPECT_EQ(*moved, expected);
  EXPECT_EQ(ReadFile(expected), "converted");
  EXPECT_FALSE(stdfs::exists(target + ".part"));
  EXPECT_EQ(ReadFile(target), "an older recording");
}

class RefusedRenameTest : public ::testing::TestWithParam<RefusalCase> {
 protected:
  void SetUp() override { fs::SetRefusedRenamesForTesting(GetParam().refused); }
  void TearDown() override { fs::SetRefusedRenamesForTesting({}); }
};

TEST_P(RefusedRenameTest, AFileTakesTheFirstFreeNameAndReplacesNothing) {
  TempFolder folder;
  TempFolder outside;
  stdfs::create_symlink(outside.path() + "/nothing", folder.path() + "/a_2.mp4");
  stdfs::create_directory(folder.path() + "/a_3.mp4");
  ExpectAFileMovesBeside(folder.path() + "/a.mp4", folder.path() + "/a_4.mp4");
  EXPECT_TRUE(stdfs::is_symlink(folder.path() + "/a_2.mp4"));
  EXPECT_FALSE(stdfs::exists(outside.path() + "/nothing"));
  EXPECT_TRUE(stdfs::is_empty(folder.path() + "/a_3.mp4"));
}

// Any other failure is the answer, whichever way the move was tried.
TEST_P(RefusedRenameTest, AMissingFileIsNotMoved) {
  TempFolder folder;
  std::error_code error;
  EXPECT_FALSE(fs::RenameNoReplace(folder.path() + "/gone", folder.path() + "/to", &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(stdfs::exists(folder.path() + "/to"));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedRenameTest,
    ::testing::Values(RefusalCase{"NothingRefused", {false, false}},
                      RefusalCase{"FlagRefused", {true, false}},
                      RefusalCase{"LinksRefused", {false, true}},
                      RefusalCase{"FlagAndLinksRefused", {true, true}}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// The same on the file systems of USB sticks and cards, mounted with FUSE
// as desktops mount them.
class RemovableDriveRenameTest : public ::testing::TestWithParam<testsupport::FuseFileSystem> {};

TEST_P(RemovableDriveRenameTest, AFileTakesTheFirstFreeNameAndReplacesNothing) {
  TempFolder mountPoint;
  testsupport::FuseVolume volume(GetParam(), mountPoint.path(), "1G");
  if (!volume.mounted()) GTEST_SKIP() << volume.failure();
  stdfs::create_directory(mountPoint.path() + "/a_2.mp4");
  ExpectAFileMovesBeside(mountPoint.path() + "/a.mp4", mountPoint.path() + "/a_3.mp4");
  EXPECT_TRUE(stdfs::is_empty(mountPoint.path() + "/a_2.mp4"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RemovableDriveRenameTest,
                         ::testing::Values(testsupport::FuseFileSystem::ExFat,
                                           testsupport::FuseFileSystem::Fat32,
                                           testsupport::FuseFileSystem::Ntfs),
                         [](const ::testing::TestParamInfo<testsupport::FuseFileSystem>& param) {
                           return std::string(testsupport::FileSystemName(param.param));
                         });

}  // namespace
