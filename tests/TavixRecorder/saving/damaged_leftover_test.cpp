// Leftover recordings damaged in the ways a crash, a power cut or a foreign
// file leave them, through the start-up scan and the real converter: what can
// be saved is saved, what never can is not offered at every start again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "platform/process/process.h"
#include "tests/TavixRecorder/saving/leftover_folder_test.h"
#include "tests/TavixRecorder/saving/transport_stream_head.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

constexpr char kStem[] = "TavixRecorder_2020-01-02_03-04-05";

enum class Outcome { Converted, SetAside, NotOffered };

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& recording)> damage;
  Outcome outcome;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedLeftoverTest : public savingtest::LeftoverFolderTest,
                            public ::testing::WithParamInterface<DamageCase> {
 protected:
  DamagedLeftoverTest() : LeftoverFolderTest("damaged_leftover_test") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LeftoverFolderTest::SetUp());
    StartModels(ProcessMovieOptions{});  // the converter beside the program
  }

  std::string PathOf(const std::string& extension) const {
    return Folder() + "/" + kStem + extension;
  }

  // Two seconds of picture and sound as the recorder writes them: H.264 with
  // a key frame and its parameter sets every second, AAC, in a TS.
  std::string MakeRecording() const {
    const std::string path = temp_.path() + "/source.ts";
    const auto made = platform::process::Run("ffmpeg",
                                             {"-hide_banner",
                                              "-loglevel",
                                              "error",
                                              "-nostdin",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=duration=2:size=160x120:rate=10",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "sine=frequency=440:duration=2",
                                              "-c:v",
                                              "libx264",
                                              "-g",
                                              "10",
                                              "-c:a",
                                              "aac",
                                              "-f",
                                              "mpegts",
                                              path},
                                             std::chrono::seconds(60));
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return ReadFile(path);
  }
};

TEST_P(DamagedLeftoverTest, IsSavedOrSetAsideOrNotOffered) {
  const DamageCase& c = GetParam();
  const std::string recording = MakeRecording();
  ASSERT_GT(recording.size(), 10000u);
  const std::string damaged = c.damage(recording);
  std::ofstream(PathOf(".ts"), std::ios::binary) << damaged;

  hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  if (c.outcome == Outcome::NotOffered) {
    EXPECT_TRUE(heard_.Texts().empty());
    EXPECT_EQ(ReadFile(PathOf(".ts")), damaged);
    return;
  }
  ASSERT_EQ(heard_.Texts(), std::vector<std::string>{"7 tip 1"});
  // One set aside by an earlier run stays as it is.
  std::ofstream(PathOf(".ts.bad"), std::ios::binary) << "set aside before";
  hub_->_presenter->Emit(
      ViewModel_Model_SetProcessMoviePolicy,
      mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles, false, false}));
  ASSERT_TRUE(heard_.WaitFor("207 null", std::chrono::seconds(60)));

  EXPECT_FALSE(fs::exists(PathOf(".ts")));
  EXPECT_EQ(ReadFile(PathOf(".ts.bad")), "set aside before");
  if (c.outcome == Outcome::Converted) {
    EXPECT_EQ(ReadFile(PathOf(".mp4")).substr(4, 4), "ftyp");
    EXPECT_FALSE(fs::exists(PathOf("_2.ts.bad")));
  } else {
    EXPECT_EQ(ReadFile(PathOf("_2.ts.bad")), damaged);
    EXPECT_FALSE(fs::exists(PathOf(".mp4")));
  }

  // Whatever happened, the next start offers nothing.
  const std::size_t heardBefore = heard_.Texts().size();
  hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  EXPECT_EQ(heard_.Texts().size(), heardBefore);
}

// A leftover that fails for want of room is no lost cause: it stays a TS
// file and is offered again at the next start.
class LeftoverWithoutRoomTest : public savingtest::LeftoverFolderTest {
 protected:
  LeftoverWithoutRoomTest() : LeftoverFolderTest("damaged_leftover_test") {}
};

TEST_F(LeftoverWithoutRoomTest, StaysForTheNextStart) {
  ProcessMovieOptions options;
  options.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(0); };
  StartModels(options);
  const std::string ts = Folder() + "/" + kStem + ".ts";
  const std::string content = savingtest::TransportStreamHead() + std::string(4096, '\x11');
  std::ofstream(ts, std::ios::binary) << content;

  hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  ASSERT_EQ(heard_.Texts(), std::vector<std::string>{"7 tip 1"});
  hub_->_presenter->Emit(
      ViewModel_Model_SetProcessMoviePolicy,
      mvp::any(MovieConvertOptions{MovieConvertOptions::ConvertFiles, false, false}));
  ASSERT_TRUE(heard_.WaitFor("207 null", std::chrono::seconds(60)));

  EXPECT_EQ(ReadFile(ts), content);
  EXPECT_FALSE(fs::exists(ts + ".bad"));
  hub_->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  const std::vector<std::string> heard = heard_.Texts();
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "7 tip 1"), 2);
}

constexpr std::size_t kPacket = 188;

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedLeftoverTest,
    ::testing::Values(
        // A power cut: the last packet is half written.
        DamageCase{"Truncated",
                   [](const std::string& ts) { return ts.substr(0, ts.size() * 6 / 10 + 77); },
                   Outcome::Converted},
        // The first quarter lost, tables and first key frame with it.
        DamageCase{
            "HeadCut",
            [](const std::string& ts) { return ts.substr(ts.size() / kPacket / 4 * kPacket); },
            Outcome::Converted},
        // A stretch of zeros: the damaged packets are dropped, the rest kept.
        DamageCase{"CorruptedMiddle",
                   [](std::string ts) {
                     ts.replace(ts.size() / 3, 8000, std::string(8000, '\0'));
                     return ts;
                   },
                   Outcome::Converted},
        // Looks like a TS at its head, but the converter finds nothing in it.
        DamageCase{"GarbageBehindATsHead",
                   [](const std::string&) {
                     std::string junk = savingtest::TransportStreamHead();
                     for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 7 % 251);
                     return junk;
                   },
                   Outcome::SetAside},
        // A power cut inside the first picture: no stream can be described.
        DamageCase{"CutInsideTheFirstPicture",
                   [](const std::string& ts) { return ts.substr(0, 5 * kPacket); },
                   Outcome::SetAside},
        // Passes for a transport stream packet by packet, yet holds nothing.
        DamageCase{"GarbageWithASyncByteEveryPacket",
                   [](const std::string& ts) {
                     std::string junk(ts.size() / kPacket * kPacket, '\0');
                     for (std::size_t i = 0; i < junk.size(); ++i) {
                       junk[i] = i % kPacket == 0 ? '\x47' : static_cast<char>(i * 13 % 61);
                     }
                     return junk;
                   },
                   Outcome::SetAside},
        DamageCase{"Garbage",
                   [](const std::string& ts) {
                     std::string junk(ts.size(), '\0');
                     for (std::size_t i = 0; i < junk.size(); ++i) {
                       junk[i] = static_cast<char>(i * 13 % 61);
                     }
                     return junk;
                   },
                   Outcome::NotOffered},
        DamageCase{"Empty", [](const std::string&) { return std::string(); }, Outcome::NotOffered}),
    [](const ::testing::TestParamInfo<DamageCase>& param) { return param.param.name; });

}  // namespace
