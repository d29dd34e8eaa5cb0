// A whole recording of a private Xvfb screen with the sound of a private
// PulseAudio daemon: moving pictures and a tone played into the speakers,
// through the real capture back ends, into a well-formed TS.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/sound_system.h"
#include "platform/display/linux_x11_display.h"
#include "platform/process/process.h"
#include "recording/RecorderWorker.h"
#include "tests/TavixRecorder/recording/recorded_messages.h"
#include "tests/platform/audio/beep_player.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/av_sync.h"
#include "tests/support/child_process.h"
#include "tests/support/ts_checker.h"

namespace {

using namespace std::chrono_literals;

// Fixture that gives each test a 1920x1080 Xvfb screen, a private PulseAudio daemon, a painter
// connection, and an X11 display system installed for the recorder. It also provides a window
// covering the whole screen and a tone file on disk.
class RecordingX11PulseTest : public ::testing::Test {
 protected:
  // A missing PulseAudio daemon skips the test rather than failing it. A missing Xvfb, painter
  // connection or display system fails it. The display system is installed only after it reports
  // open, so the recorder built by the test captures this private screen.
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb did not start";
    daemon_ = std::make_unique<testsupport::PulseDaemon>();
    if (!daemon_->running()) GTEST_SKIP() << "no PulseAudio daemon: " << daemon_->failure();
    platform::audio::SetSoundSystem(nullptr);
    painter_ = std::make_unique<testsupport::XPainter>(server_.displayName());
    ASSERT_TRUE(painter_->connected());
    system_ = std::make_shared<platform::display::X11DisplaySystem>(server_.displayName());
    ASSERT_TRUE(system_->IsOpen());
    platform::display::InstallSystem(system_);
    // The cover spans the whole screen and is painted with pattern seed 1, so capture starts from
    // a known picture.
    cover_ = painter_->CreateWindow(0, 0, 1920, 1080);
    painter_->Paint(cover_, 1920, 1080, 1);

    // The tone written here is what the first test later expects to find at 1000 Hz in the
    // recorded sound.
    tonePath_ = folder_.path() + "/tone.raw";
    testsupport::WriteToneFile(tonePath_, 1000, 10, 12000);
  }

  // Uninstalls the display and sound systems so the next test inherits neither. The server, daemon
  // and painter members are destroyed afterwards, in reverse order of declaration.
  void TearDown() override {
    platform::display::InstallSystem(nullptr);
    platform::audio::SetSoundSystem(nullptr);
  }

  // Plays the tone file into the daemon's speakers as a child process; the test holds the returned
  // handle for the whole recording.
  std::unique_ptr<testsupport::ChildProcess> PlayTone() {
    return daemon_->PlayRaw(testsupport::PulseDaemon::kSpeakers, tonePath_);
  }

  // Declared first, so it is built before and destroyed after every member that uses its display.
  testsupport::XvfbServer server_{1920, 1080};
  testsupport::TempFolder folder_;
  std::unique_ptr<testsupport::PulseDaemon> daemon_;
  std::unique_ptr<testsupport::XPainter> painter_;
  std::shared_ptr<platform::display::X11DisplaySystem> system_;
  // Id of the full-screen window; it stays 0 until SetUp creates it.
  std::uint64_t cover_ = 0;
  std::string tonePath_;
};

TEST_F(RecordingX11PulseTest, RecordsScreenAndSpeakersIntoAWellFormedFile) {
  // Messages the worker posts are queued into `messages`. The fixed local time string makes the
  // output file name predictable for the path checked below.
  auto hub = std::make_shared<MvpManager>();
  recordingtest::RecordedMessages messages;
  messages.Listen(*hub, recordingtest::EmittedIds());
  RecorderWorkerOptions options;
  options.recorderFolder = [this] { return folder_.path(); };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-03"); };
  options.post = messages.QueuedSink();
  RecorderWorker worker(hub, options);
  // The daemon's sine microphone hands out its sound in 2 s bursts, which
  // no microphone does; the recording here takes the speakers alone.
  ASSERT_TRUE(daemon_->UnplugMicrophone());

  // The tone starts before recording, so sound is already playing when the first picture is taken.
  auto player = PlayTone();
  const auto started = std::chrono::steady_clock::now();
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker.IsRecording());
  // Moving content: the cover is repainted with a new pattern now and then.
  for (std::uint32_t seed = 2; std::chrono::steady_clock::now() < started + 4s; ++seed) {
    // A new seed on every 200 ms pass gives about 20 different pictures over the 4 s.
    painter_->Paint(cover_, 1920, 1080, seed);
    std::this_thread::sleep_for(200ms);
  }
  // Measured from just before the start call, for comparison with the spans in the file.
  const double recorded =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  worker.OnMVPStopRecorder(mvp::any(AskToSave));
  EXPECT_FALSE(worker.LastRecordingFailed());
  // Any posted text beginning with "18 " fails the test.
  for (const auto& text : messages.Texts()) EXPECT_NE(text.rfind("18 ", 0), 0u) << text;

  const std::string path = folder_.path() + "/TavixRecorder_2024-03-02_09-05-03.ts";
  const auto report = testsupport::CheckTransportStreamFile(path);
  ASSERT_TRUE(report.ok()) << report.Summary();
  ASSERT_FALSE(report.video.empty());
  ASSERT_FALSE(report.audio.empty());
  SCOPED_TRACE("video " + std::to_string(report.video.front().pts) + ".." +
               std::to_string(report.video.back().pts) + " (" + std::to_string(report.video.size()) +
               "), audio " + std::to_string(report.audio.front().pts) + ".." +
               std::to_string(report.audio.back().pts));
  // Timestamps run at 90000 ticks per second; each span adds the length of its last unit. For
  // video that is 0.04 s. For audio it is 1024 samples at 44100 Hz, about 0.023 s. For example,
  // pictures from 0 to 315000 ticks give 3.5 + 0.04 = 3.54 s.
  const double videoSpan =
      static_cast<double>(report.video.back().pts - report.video.front().pts) / 90000.0 + 0.04;
  const double audioSpan =
      static_cast<double>(report.audio.back().pts - report.audio.front().pts) / 90000.0 +
      1024.0 / 44100.0;
  // The file begins with the first picture and ends at the stop.
  const std::int64_t firstPictureMs = worker.GetStatistics().firstPictureMs.load();
  ASSERT_GE(firstPictureMs, 0);
  // If the first picture came 300 ms in and 4.05 s were recorded, both spans must lie within 0.3 s
  // of 3.75 s.
  const double fromFirstPicture = recorded - firstPictureMs / 1000.0;
  EXPECT_NEAR(videoSpan, fromFirstPicture, 0.3) << "first picture after ms " << firstPictureMs;
  EXPECT_NEAR(audioSpan, fromFirstPicture, 0.3) << "first picture after ms " << firstPictureMs;

  // With -xerror, decoding stops at the first error; a pass needs exit code 0 and no error text at
  // all.
  const auto decode = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, 120s);
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  EXPECT_EQ(decode.output, "");

  // The speakers' tone is what the file's sound holds.
  const std::string raw = folder_.path() + "/sound.raw";
  // Mono 16-bit little-endian samples at 44100 Hz, so every 2 bytes are one sample.
  const auto extract = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a", "-f", "s16le", "-ac",
                 "1", "-ar", "44100", raw},
      120s);
  ASSERT_EQ(extract.exitCode, 0) << extract.output;
  const std::string bytes = testsupport::ReadFile(raw);
  std::vector<double> samples;
  // Dividing by 32768 maps each sample into [-1, 1); a trailing odd byte is skipped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::int16_t value = 0;
    std::memcpy(&value, bytes.data() + i, 2);
    samples.push_back(value / 32768.0);
  }
  ASSERT_GT(samples.size(), 44100u);
  const double at1k = testsupport::TonePower(samples, 44100, 1000);
  // Power at 1000 Hz must exceed 100 times the power at each other listed frequency.
  for (double other : {440.0, 750.0, 1500.0, 3000.0}) {
    EXPECT_GT(at1k, 100 * testsupport::TonePower(samples, 44100, other)) << other;
  }
}

TEST_F(RecordingX11PulseTest, AScreenChangeAndABeepMadeTogetherArriveTogether) {
  ASSERT_TRUE(daemon_->UnplugMicrophone());
  // A black window over the pattern: mapping it changes the whole screen at
  // once, where painting would take a while.
  const std::uint64_t curtain = painter_->CreateWindow(0, 0, 1920, 1080);
  painter_->Unmap(curtain);
  painter_->Paint(cover_, 1920, 1080, 1);  // what the curtain hid is gone

  testsupport::BeepPlayer beeper(1000, 300ms);
  ASSERT_TRUE(beeper.Open(testsupport::PulseDaemon::kSpeakers));

  auto hub = std::make_shared<MvpManager>();
  recordingtest::RecordedMessages messages;
  messages.Listen(*hub, recordingtest::EmittedIds());
  RecorderWorkerOptions options;
  options.recorderFolder = [this] { return folder_.path(); };
  options.localTimeString = [] { return std::string("2024-03-02_09-05-04"); };
  options.post = messages.QueuedSink();
  RecorderWorker worker(hub, options);
  const auto started = std::chrono::steady_clock::now();
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  ASSERT_TRUE(worker.IsRecording());

  // Empty until the beep is scheduled; changedAt records when the curtain was actually mapped.
  std::optional<std::chrono::steady_clock::time_point> changeAt;
  std::chrono::steady_clock::time_point changedAt{};
  bool changed = false;
  while (std::chrono::steady_clock::now() < started + 4s) {
    const auto now = std::chrono::steady_clock::now();
    // Two seconds in, Beep returns the time the beep is due to sound. Feed runs on every 2 ms pass
    // so the player keeps receiving data.
    if (!changeAt && now >= started + 2s) {
      changeAt = beeper.Beep();
      ASSERT_TRUE(changeAt);
    }
    ASSERT_TRUE(beeper.Feed());
    // The curtain is mapped on the first pass at or after the beep's due time.
    if (!changed && changeAt && now >= *changeAt) {
      changedAt = std::chrono::steady_clock::now();
      painter_->Map(curtain);
      changed = true;
    }
    std::this_thread::sleep_for(2ms);
  }
  worker.OnMVPStopRecorder(mvp::any(AskToSave));
  beeper.Close();
  EXPECT_FALSE(worker.LastRecordingFailed());
  ASSERT_TRUE(changed);

  const std::string path = folder_.path() + "/TavixRecorder_2024-03-02_09-05-04.ts";
  ASSERT_TRUE(testsupport::CheckTransportStreamFile(path).ok());
  // The first dark picture, and the first sound block with the beep in it.
  double dark = -1;
  // The first picture with an average luma below 40 is taken as the curtain.
  for (const auto& [pts, brightness] :
       testsupport::FrameMeasures("movie=" + path, "signalstats", "lavfi.signalstats.YAVG")) {
    if (brightness < 40) {
      dark = pts;
      break;
    }
  }
  double beep = -1;
  // With reset=1, each audio frame is measured on its own; the first one louder than -30 dB RMS
  // holds the beep.
  for (const auto& [pts, level] : testsupport::FrameMeasures("amovie=" + path, "astats=metadata=1:reset=1",
                                                "lavfi.astats.Overall.RMS_level")) {
    if (level > -30) {
      beep = pts;
      break;
    }
  }
  ASSERT_GE(dark, 0) << "no dark picture";
  ASSERT_GE(beep, 0) << "no beep";
  // A busy machine may run this thread late: the screen then changed that
  // much after the beep was due.
  const double changedLate = std::chrono::duration<double>(changedAt - *changeAt).count();
  EXPECT_NEAR(beep - dark, -changedLate, 0.1)
      << "beep at " << beep << " s, screen change at " << dark << " s, made " << changedLate
      << " s late";
}

}  // namespace
