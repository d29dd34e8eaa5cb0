// Whether a file being written is still the one at its path, after what a
// user can do to it or to its folder while it is written.
#include "platform/fs/file_place.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "platform/fs/output_file.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using platform::fs::FilePlaceState;
using testsupport::TempFolder;

// Opens the file for writing, as a recording does, and takes its place.
std::optional<platform::fs::FilePlace> OpenAndPlace(platform::fs::OutputFile& file,
                                                   const std::string& path) {
  std::error_code error;
  EXPECT_TRUE(file.Open(path, &error)) << error.message();
  auto place = file.Place(path, &error);
  EXPECT_TRUE(place) << error.message();
  return place;
}

struct PlaceCase {
  const char* name;
  // What happens to <top>/recordings/file.ts (or its folder) while it is open.
  std::function<void(const std::string& top)> change;
  FilePlaceState expected;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class FilePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(FilePlaceTest, TellsWhatBecameOfTheFile) {
  TempFolder top;
  const std::string folder = top.path() + "/recordings";
  fs::create_directory(folder);
  platform::fs::OutputFile file;
  const auto place = OpenAndPlace(file, folder + "/file.ts");
  ASSERT_TRUE(place);
  std::error_code error;
  ASSERT_EQ(place->Look(&error), FilePlaceState::AtPlace);

  GetParam().change(top.path());

  EXPECT_EQ(place->Look(&error), GetParam().expected)
      << platform::fs::FilePlaceStateName(place->Look(&error));
  // The file still takes writes, its volume can still be asked, and what
  // it took is handed to its drive wherever it went.
  EXPECT_TRUE(file.Write("abc", 3, &error));
  EXPECT_TRUE(place->FreeBytes(&error)) << error.message();
  EXPECT_EQ(place->Sync(&error), std::optional<std::uint64_t>(3)) << error.message();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FilePlaceTest,
    ::testing::Values(
        PlaceCase{"Untouched", [](const std::string&) {}, FilePlaceState::AtPlace},
        PlaceCase{"OtherFilesComeAndGo",
                  [](const std::string& top) {
                    std::ofstream(top + "/recordings/other.ts") << "x";
                    fs::remove(top + "/recordings/other.ts");
                  },
                  FilePlaceState::AtPlace},
        PlaceCase{"Unlinked",
                  [](const std::string& top) { fs::remove(top + "/recordings/file.ts"); },
                  FilePlaceState::Deleted},
        PlaceCase{"ReplacedByAnotherFileOfTheSameName",
                  [](const std::string& top) {
                    std::ofstream(top + "/other.ts") << "another";
                    fs::rename(top + "/other.ts", top + "/recordings/file.ts");
                  },
                  FilePlaceState::Deleted},
        PlaceCase{"MovedAsideAndAnotherFileMadeInItsPlace",
                  [](const std::string& top) {
                    fs::rename(top + "/recordings/file.ts", top + "/recordings/aside.ts");
                    std::ofstream(top + "/recordings/file.ts") << "another";
                  },
                  FilePlaceState::Moved},
        PlaceCase{"FolderDeleted",
                  [](const std::string& top) { fs::remove_all(top + "/recordings"); },
                  FilePlaceState::Deleted},
        PlaceCase{"FolderRenamed",
                  [](const std::string& top) {
                    fs::rename(top + "/recordings", top + "/renamed");
                  },
                  FilePlaceState::Moved},
        PlaceCase{"FolderReplacedByALinkToWhereItWent",
                  [](const std::string& top) {
                    fs::rename(top + "/recordings", top + "/renamed");
                    fs::create_directory_symlink(top + "/renamed", top + "/recordings");
                  },
                  FilePlaceState::Moved},
        PlaceCase{"FolderReplacedByAnEmptyOne",
                  [](const std::string& top) {
                    fs::rename(top + "/recordings", top + "/renamed");
                    fs::create_directory(top + "/recordings");
                  },
                  FilePlaceState::Moved}),
    [](const ::testing::TestParamInfo<PlaceCase>& param) { return param.param.name; });

// A link that was on the path from the start is part of the place, not a
// change of it.
TEST(FilePlace, ALinkOnThePathFromTheStartIsItsPlace) {
  TempFolder top;
  fs::create_directory(top.path() + "/real");
  fs::create_directory_symlink(top.path() + "/real", top.path() + "/recordings");
  const std::string path = top.path() + "/recordings/file.ts";
  platform::fs::OutputFile file;
  const auto place = OpenAndPlace(file, path);
  ASSERT_TRUE(place);
  std::error_code error;
  EXPECT_EQ(place->Look(&error), FilePlaceState::AtPlace);
  EXPECT_EQ(place->Path(), path);

  // Pointed elsewhere, it leads to another folder.
  fs::create_directory(top.path() + "/other");
  fs::remove(top.path() + "/recordings");
  fs::create_directory_symlink(top.path() + "/other", top.path() + "/recordings");
  EXPECT_EQ(place->Look(&error), FilePlaceState::Moved);
}

// The place holds the file itself: closing the writer changes nothing, and
// a file that is not open has no place.
TEST(FilePlace, OutlivesTheWriterAndNeedsAnOpenFile) {
  TempFolder top;
  const std::string path = top.path() + "/file.ts";
  platform::fs::OutputFile file;
  std::error_code error;
  EXPECT_FALSE(file.Place(path, &error));
  EXPECT_EQ(error, std::make_error_code(std::errc::bad_file_descriptor));
  const auto place = OpenAndPlace(file, path);
  ASSERT_TRUE(place);
  ASSERT_TRUE(file.Close(&error));
  EXPECT_EQ(place->Look(&error), FilePlaceState::AtPlace);
  fs::remove(path);
  EXPECT_EQ(place->Look(&error), FilePlaceState::Deleted);
}

}  // namespace
