// The recorder program with files in the way of the names it writes, and with
// its conversion cut off, as a user and a shared recordings folder meet them:
// nothing that was there is ever written, replaced or removed, the recording
// is saved under a free name, and a file under a recording's MP4 name always
// opens.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/support/av_sync.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ReadFile;

constexpr char kRecordingThread[] = "开启录制线程";

// The recording's name for a second of local time, as the recorder names it.
std::string RecordingStem(std::time_t second) {
  std::tm local{};
  localtime_r(&second, &local);
  char text[64];
  std::snprintf(text, sizeof(text), "TavixRecorder_%04d-%02d-%02d_%02d-%02d-%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec);
  return text;
}

class FilesInTheWayTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShowWindowsOnTheDisplay();
  }
};

// A link to a document and older MP4s sit at the names of every second the
// recording may start in (the clock went back, files were copied in): the
// recording and its MP4 take free names beside them, and each of them stays
// as it was.
TEST_F(FilesInTheWayTest, PlantedLinksAndMp4sStayAndTheRecordingTakesFreeNames) {
  stdfs::create_directories(Recordings());
  const testsupport::TempFolder outside;
  const std::string document = outside.path() + "/document";
  std::ofstream(document) << "a document of the user's";
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();

  // From a little before now to well past the countdown on a busy machine.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> stems;
  for (std::time_t second = now - 2; second <= now + 240; ++second) {
    const std::string stem = Recordings() + "/" + RecordingStem(second);
    stdfs::create_symlink(document, stem + ".ts");
    std::ofstream(stem + ".mp4") << "an older recording";
    std::ofstream(stem + "_2.mp4") << "a copied recording";
    stems.push_back(stem);
  }

  AskForARecording(0);
  ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
  // The recording's own file (the planted links are no files of it).
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const auto written = FilesEndingIn(Recordings(), "_2.ts");
        return written.size() == 1 && platform::fs::FileSize(written[0]).value_or(0) > 64 * 1024;
      },
      60s))
      << "the recording wrote nothing";
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();

  EXPECT_EQ(ReadFile(document), "a document of the user's");
  for (const std::string& stem : stems) {
    EXPECT_TRUE(stdfs::is_symlink(stem + ".ts")) << stem;
    EXPECT_EQ(stdfs::read_symlink(stem + ".ts"), document) << stem;
    EXPECT_EQ(ReadFile(stem + ".mp4"), "an older recording") << stem;
    EXPECT_EQ(ReadFile(stem + "_2.mp4"), "a copied recording") << stem;
  }
  // The recording went to "<stem>_2.ts", its MP4 to the next free name.
  const std::vector<std::string> saved = FilesEndingIn(Recordings(), "_3.mp4");
  ASSERT_EQ(saved.size(), 1u) << run_.Logs();
  EXPECT_EQ(testsupport::StreamCodecs(saved[0]), "aac h264 ");
  EXPECT_TRUE(FilesEndingIn(Recordings(), ".ts").empty());
  EXPECT_TRUE(FilesEndingIn(Recordings(), ".part").empty());
  // As the recorder names them, in the recordings folder "d:\TavixRecorder".
  const std::string name = stdfs::path(saved[0]).filename().string();
  const std::string stem = "d:\\TavixRecorder\\" + name.substr(0, name.size() - 6);
  const std::string logs = run_.Logs();
  EXPECT_NE(logs.find("the file name is taken, it stays as it is: " + stem +
                      ".ts | the recording is written to " + stem + "_2.ts"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("the file name is taken, it stays as it is: " + stem +
                      "_2.mp4 | the recording is saved as " + stem + "_3.mp4"),
            std::string::npos)
      << logs;

  recorder.Signal(SIGTERM);
  EXPECT_EQ(recorder.WaitFor(20s), 0);
}

// A power cut during a conversion: the recorder and the converter (slowed,
// so that the cut falls inside it) are killed while the MP4 is being
// written. No MP4 that does not open is left; the next start removes the
// unfinished one, offers the recording, and "继续" saves it whole.
TEST_F(FilesInTheWayTest, AConversionCutOffLeavesNoBrokenMp4AndTheNextStartSavesTheRecording) {
  // A copy of the program with a converter of the test's own beside it: the
  // real one, slowed down while the marker is there, noting its process ids.
  const testsupport::TempFolder program;
  stdfs::copy_file(testsupport::BinaryFolder() + "/TavixRecorder",
                   program.path() + "/TavixRecorder");
  stdfs::create_directories(program.path() + "/converttools");
  const std::string converter = program.path() + "/converttools/ffmpeg";
  const std::string ffmpeg =
      stdfs::canonical(testsupport::BinaryFolder() + "/converttools/ffmpeg").string();
  const std::string slow = program.path() + "/slow";
  const std::string pids = program.path() + "/converter-pids";
  std::ofstream(slow) << "";
  std::ofstream(converter) << "#!/bin/sh\necho $$ >> '" << pids << "'\nif [ -e '" << slow
                           << "' ]; then exec '" << ffmpeg << "' -readrate 0.2 \"$@\"; fi\nexec '"
                           << ffmpeg << "' \"$@\"\n";
  stdfs::permissions(converter, stdfs::perms::owner_all);
  run_.UseProgramFolder(program.path());

  {
    ChildProcess recorder = run_.Launch(environment_);
    ASSERT_TRUE(Ready()) << run_.Logs();
    AskForARecording(0);
    ASSERT_TRUE(run_.WaitForLog(kRecordingThread, 1, 30s)) << run_.Logs();
    ASSERT_TRUE(Records()) << "the recording wrote nothing";
    ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
    ASSERT_TRUE(testsupport::StartSaving(run_)) << run_.Logs();
    // The converter has written a part of the MP4.
    std::vector<std::string> unfinished;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          unfinished = FilesEndingIn(Recordings(), ".mp4.part");
          return unfinished.size() == 1 && platform::fs::FileSize(unfinished[0]).value_or(0) > 0;
        },
        120s))
        << run_.Logs();
    const std::string converterPid = ReadFile(pids);
    ASSERT_FALSE(converterPid.empty());

    recorder.Signal(SIGKILL);
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(converterPid)), SIGKILL), 0);
    EXPECT_EQ(recorder.WaitFor(20s), 128 + SIGKILL);
    EXPECT_FALSE(run_.Logs().find("convert ts file finish") != std::string::npos);
  }

  EXPECT_TRUE(FilesEndingIn(Recordings(), ".mp4").empty()) << "an MP4 was left under its name";
  const std::vector<std::string> recordings = FilesEndingIn(Recordings(), ".ts");
  ASSERT_EQ(recordings.size(), 1u);
  const std::string stem = recordings[0].substr(0, recordings[0].size() - 3);
  ASSERT_TRUE(stdfs::exists(stem + ".mp4.part"));

  stdfs::remove(slow);
  ChildProcess next = run_.Launch(environment_);
  ASSERT_TRUE(testsupport::ClickContinue(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog("convert ts file finish.delete ts file.", 1, 180s)) << run_.Logs();

  EXPECT_EQ(testsupport::StreamCodecs(stem + ".mp4"), "aac h264 ");
  EXPECT_FALSE(stdfs::exists(recordings[0]));
  EXPECT_FALSE(stdfs::exists(stem + ".mp4.part"));
  EXPECT_TRUE(FilesEndingIn(Recordings(), ".part").empty());
  EXPECT_EQ(run_.CountInLogs("the unfinished MP4 of a conversion that was cut off is removed: "),
            1u);

  next.Signal(SIGTERM);
  EXPECT_EQ(next.WaitFor(30s), 0);
}

}  // namespace
