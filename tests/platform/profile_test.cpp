/*
 * Checks the INI profile functions GetString, GetSectionNames, WriteString and DeleteKey on a file
 * in a TempFolder. Reads match sections and keys without case and trim blanks. Writes change only
 * the line or section concerned and keep the rest of the file byte for byte. A file over
 * kSettingsFileMaxBytes, or a folder, is treated as missing and never written. ProfileReadsTest
 * uses the testing hooks to count reads from disk: a settled, unchanged file must be parsed once
 * for many lookups and read again after it changes.
 */
#include "platform/ini/profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/fs/paths.h"
#include "tests/support/child_process.h"

namespace {

namespace ini = platform::ini;
using testsupport::ReadFile;
using testsupport::TempFolder;

class ProfileTest : public ::testing::Test {
 protected:
  // Writing in binary mode keeps the \r\n line ends exactly as given.
  void Write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
  std::string Get(const std::string& section, const std::string& key,
                  std::size_t capacity = 5120) {
    // "<absent>" as the default tells a key that was not found apart from an empty value.
    return ini::GetString(file_, section, key, "<absent>", capacity);
  }

  TempFolder folder_;
  std::string file_ = folder_.path() + "/TavixRecorder.ini";
};

// Blanks around keys and values are trimmed. A value in matching double or single quotes loses the
// quotes but keeps the blanks inside them. An unbalanced quote stays as text, a ';' line is a
// comment, and section names match trimmed and without case.
TEST_F(ProfileTest, ReadsLikeTheProfileFunctions) {
  Write("; settings\r\n"
        "[TavixRecorder]\r\n"
        "  RecorderPath =  d:\\TavixRecorder  \r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Unbalanced=\"x\r\n"
        "Empty=\r\n"
        ";Commented=yes\r\n"
        "[ Other ]\r\n"
        "RecorderPath=other\r\n");
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"TavixRecorder", "RecorderPath", "d:\\TavixRecorder"},
      {"tavixrecorder", "RECORDERPATH", "d:\\TavixRecorder"},
      {"TavixRecorder", "Quoted", "  spaced  "},
      {"TavixRecorder", "Single", "x"},
      {"TavixRecorder", "Unbalanced", "\"x"},
      {"TavixRecorder", "Empty", ""},
      {"TavixRecorder", "Commented", "<absent>"},
      {"TavixRecorder", "Missing", "<absent>"},
      {"other", "RecorderPath", "other"},
      {"Missing", "RecorderPath", "<absent>"},
  };
  for (const auto& [section, key, expected] : cases) {
    EXPECT_EQ(Get(section, key), expected) << section << "/" << key;
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefault) { EXPECT_EQ(Get("A", "B"), "<absent>"); }

TEST_F(ProfileTest, ListsSectionNamesInFileOrder) {
  // Before the file exists the list is empty. Keys above the first section and commented section
  // lines are not sections.
  EXPECT_TRUE(ini::GetSectionNames(file_).empty());
  Write("top=1\r\n[ Frame ]\r\nModel=x\r\n; [NotASection]\r\n[plain]\r\n[Frame2]\r\n");
  EXPECT_EQ(ini::GetSectionNames(file_), (std::vector<std::string>{"Frame", "plain", "Frame2"}));
}

// The capacity counts characters, with room kept for one terminator: 3 gives the first two
// characters, 2 the first one, and 1 none. A cut never splits a multi-byte character.
TEST_F(ProfileTest, CapacityCutsWholeCharacters) {
  Write("[S]\nK=\xE4\xB8\xAD\xE6\x96\x87" "abc\n");
  EXPECT_EQ(Get("S", "K", 3), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(Get("S", "K", 2), "\xE4\xB8\xAD");
  EXPECT_EQ(Get("S", "K", 1), "");
  EXPECT_EQ(Get("S", "K", 100), "\xE4\xB8\xAD\xE6\x96\x87" "abc");
}

// The section is found despite its different case, and the key keeps its own spelling in the file;
// only the value changes. The comment, the blank line and the CRLF line ends stay as they were.
TEST_F(ProfileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
  Write("; keep me\r\n[TavixRecorder]\r\nrecorderpath=old\r\nPindleKey=k\r\n\r\n[Other]\r\nA=1\r\n");
  ASSERT_TRUE(ini::WriteString(file_, "TAVIXRECORDER", "RecorderPath", "e:\\new"));
  EXPECT_EQ(ReadFile(file_),
            "; keep me\r\n[TavixRecorder]\r\nrecorderpath=e:\\new\r\nPindleKey=k\r\n\r\n"
            "[Other]\r\nA=1\r\n");
}

// A new key goes after the last key of its section, before the blank line that precedes the next
// section. A new section is added at the end after a blank line.
TEST_F(ProfileTest, WriteAddsKeyAtTheEndOfItsSectionAndNewSectionsAtTheEnd) {
  Write("[A]\nx=1\n\n[B]\ny=2\n");
  ASSERT_TRUE(ini::WriteString(file_, "A", "z", "3"));
  ASSERT_TRUE(ini::WriteString(file_, "C", "w", "4"));
  EXPECT_EQ(ReadFile(file_), "[A]\nx=1\nz=3\n\n[B]\ny=2\n\n[C]\nw=4\n");
}

TEST_F(ProfileTest, WriteCreatesTheFileAndReadsBack) {
  ASSERT_TRUE(ini::WriteString(file_, "TavixRecorder", "RecorderPath", "d:\\中文"));
  EXPECT_EQ(Get("TavixRecorder", "RecorderPath"), "d:\\中文");
}

// A line break in a value, an empty section or a blank key is refused, and nothing is written.
TEST_F(ProfileTest, WriteRefusesTextThatWouldBreakTheFile) {
  EXPECT_FALSE(ini::WriteString(file_, "S", "K", "two\nlines"));
  EXPECT_FALSE(ini::WriteString(file_, "", "K", "v"));
  EXPECT_FALSE(ini::WriteString(file_, "S", " ", "v"));
  EXPECT_EQ(Get("S", "K"), "<absent>");
}

TEST_F(ProfileTest, WriteFailsWhenTheFolderIsMissing) {
  EXPECT_FALSE(ini::WriteString(folder_.path() + "/missing/x.ini", "S", "K", "v"));
}

TEST_F(ProfileTest, DeleteKeyRemovesOnlyThatKey) {
  Write("[S]\nK=1\nL=2\n");
  ASSERT_TRUE(ini::DeleteKey(file_, "s", "k"));
  EXPECT_EQ(ReadFile(file_), "[S]\nL=2\n");
  EXPECT_TRUE(ini::DeleteKey(file_, "S", "missing"));
}

// Every line of the key in that section is removed, including one with blanks around the key. A
// commented line and the same key in another section stay.
TEST_F(ProfileTest, DeleteKeyRemovesEveryLineOfTheKeyInItsSection) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"[S]\nK=1\nK=2\n", "[S]\n"},
      {"[S]\nK=1\nL=2\n k = 3\nK=4\n", "[S]\nL=2\n"},
      {"[S]\nK=1\n;K=2\n[T]\nK=3\n", "[S]\n;K=2\n[T]\nK=3\n"},
  };
  for (const auto& c : cases) {
    Write(c.before);
    ASSERT_TRUE(ini::DeleteKey(file_, "S", "K")) << c.before;
    EXPECT_EQ(Get("S", "K"), "<absent>") << c.before;
    EXPECT_EQ(ReadFile(file_), c.after) << c.before;
  }
}

// Eight threads each add 40 keys in a section of their own to one file while a reader polls a
// fixed key. All 320 keys must be present afterwards, so no read-change-write may overlap another.
// The sentinel must always read as present, so a reader may never see a partly written file.
TEST_F(ProfileTest, ConcurrentWritersLoseNothingAndReadersNeverSeeAPartialFile) {
  Write("[Fixed]\nSentinel=present\n");
  constexpr int kThreads = 8;
  constexpr int kWrites = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> partialReads{0};
  std::thread reader([&] {
    while (writing.load()) {
      if (Get("Fixed", "Sentinel") != "present") ++partialReads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        ini::WriteString(file_, "T" + std::to_string(t), "K" + std::to_string(i),
                         std::to_string(i));
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();
  EXPECT_EQ(partialReads.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(Get("T" + std::to_string(t), "K" + std::to_string(i)), std::to_string(i));
    }
  }
}

TEST_F(ProfileTest, AFileOverTheBoundOrAFolderReadsAsMissingAndIsNotWrittenOverOrMade) {
  // This content is over kSettingsFileMaxBytes. It must read as missing, and a write must be
  // refused and leave the file's size unchanged.
  const std::string big = "[S]\nK=v\n" + std::string(platform::fs::kSettingsFileMaxBytes, ';') + "\n";
  Write(big);
  EXPECT_EQ(Get("S", "K"), "<absent>");
  EXPECT_TRUE(ini::GetSectionNames(file_).empty());
  EXPECT_FALSE(ini::WriteString(file_, "S", "K", "w"));
  EXPECT_EQ(ReadFile(file_).size(), big.size());

  Write("[S]\nK=v\n");
  // A write whose value alone reaches the bound is refused as well, and the file keeps its old
  // content.
  EXPECT_FALSE(ini::WriteString(file_, "S", "L", std::string(platform::fs::kSettingsFileMaxBytes, 'x')));
  EXPECT_EQ(ReadFile(file_), "[S]\nK=v\n");

  // A folder with an .ini name reads as missing, and a write neither succeeds nor replaces the
  // folder.
  const std::string folder = folder_.path() + "/folder.ini";
  ASSERT_TRUE(platform::fs::CreateDirectory(folder));
  EXPECT_EQ(ini::GetString(folder, "S", "K", "<absent>", 64), "<absent>");
  EXPECT_FALSE(ini::WriteString(folder, "S", "K", "w"));
  EXPECT_TRUE(platform::fs::IsDirectory(folder));
}

// Reads counted while files count as settled as soon as they are written.
class ProfileReadsTest : public ProfileTest {
 protected:
  // -1 makes any file count as settled at once. The destructor sets the value back to 2 for the
  // other tests.
  ProfileReadsTest() { ini::SetSettledAfterForTesting(-1); }
  ~ProfileReadsTest() override { ini::SetSettledAfterForTesting(2); }
  std::uint64_t ReadsSince(std::uint64_t before) { return ini::FilesReadForTesting() - before; }
};

// Fifty lookups and one section listing on an unchanged file must cost a single read in total.
TEST_F(ProfileReadsTest, ManyKeysOfAnUnchangedFileReadItOnce) {
  std::string content = "[S]\n";
  for (int i = 0; i < 50; ++i) content += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  Write(content);
  const std::uint64_t before = ini::FilesReadForTesting();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(Get("S", "K" + std::to_string(i)), std::to_string(i));
  EXPECT_EQ(ini::GetSectionNames(file_), std::vector<std::string>{"S"});
  EXPECT_EQ(ReadsSince(before), 1u);
}

// A rewrite from outside makes the next lookup read the file once, after which it is reused. A
// same-size write through WriteString likewise leads to exactly one read for the lookups that
// follow.
TEST_F(ProfileReadsTest, AChangedFileIsReadAgain) {
  Write("[S]\nK=1\n");
  EXPECT_EQ(Get("S", "K"), "1");
  std::uint64_t before = ini::FilesReadForTesting();
  Write("[S]\nK=22\n");  // changed by another program
  EXPECT_EQ(Get("S", "K"), "22");
  EXPECT_EQ(Get("S", "K"), "22");
  EXPECT_EQ(ReadsSince(before), 1u);

  before = ini::FilesReadForTesting();
  ASSERT_TRUE(ini::WriteString(file_, "S", "K", "33"));  // same size, written by us
  EXPECT_EQ(Get("S", "K"), "33");
  EXPECT_EQ(ReadsSince(before), 1u);
}

TEST_F(ProfileTest, AFileChangedJustNowIsReadForEveryKey) {
  // A change within the same tick of the file system's clock could leave its
  // time and size as they were, so a fresh file is not kept.
  Write("[S]\nK=1\nL=2\n");
  // With the default setting a file just written is not yet settled, so each of the two lookups
  // reads it again.
  const std::uint64_t before = ini::FilesReadForTesting();
  EXPECT_EQ(Get("S", "K"), "1");
  EXPECT_EQ(Get("S", "L"), "2");
  EXPECT_EQ(ini::FilesReadForTesting() - before, 2u);
}

}  // namespace
