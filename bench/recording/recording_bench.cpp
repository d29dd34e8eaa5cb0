// A whole recording of an Xvfb screen (1920 x 1080 unless asked otherwise)
// with moving content and a tone on a private PulseAudio daemon, then the
// same with ffmpeg's own x11grab and pulse inputs and libx264 at the same
// preset and bit rate. Prints the processor time per recorded second of both,
// their ratio, the frame counts and the peak memory.
//
//   recording_bench [seconds] [WIDTHxHEIGHT]     (60 and 1920x1080 by default;
//                                                 5120x2880 for a 5K screen)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/cpu_time.h"
#include "platform/audio/sound_system.h"
#include "platform/display/linux_x11_display.h"
#include "platform/log/logging.h"
#include "recording/RecorderWorker.h"
#include "tests/platform/audio/pulse_daemon.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"

namespace {

using benchsupport::ProcessCpuSeconds;
using benchsupport::RunForCpu;

}  // namespace

int main(int argc, char** argv) {
  // At least 1 s; text that is not a number gives 0 and so 1.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  int width = 1920;
  int height = 1080;
  // Both numbers must be read and positive; a bad size exits with 2, while a missing server or
  // daemon exits with 1.
  if (argc > 2 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 || height < 1)) {
    std::fprintf(stderr, "the screen size is WIDTHxHEIGHT, not %s\n", argv[2]);
    return 2;
  }
  // Handed to ffmpeg as -video_size so both recordings cover the same screen.
  const std::string screenSize = std::to_string(width) + "x" + std::to_string(height);
  testsupport::XvfbServer server(width, height);
  if (!server.started()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  testsupport::PulseDaemon daemon;
  if (!daemon.running()) {
    std::fprintf(stderr, "no PulseAudio daemon: %s\n", daemon.failure().c_str());
    return 1;
  }
  daemon.Pactl({"unload-module", "module-sine-source"});
  testsupport::TempFolder folder;
  const std::string tone = folder.path() + "/tone.raw";
  testsupport::WriteToneFile(tone, 660, seconds + 10, 8000);

  auto display = std::make_shared<platform::display::X11DisplaySystem>(server.displayName());
  platform::display::InstallSystem(display);
  platform::audio::SetSoundSystem(nullptr);

  // Moving content, drawn by a separate program so its work is not counted
  // as the recorder's: a test pattern with a running clock.
  auto content = [&] {
    return std::make_unique<testsupport::ChildProcess>(
        "/usr/bin/ffplay",
        std::vector<std::string>{"-nostdin", "-v", "error", "-noborder", "-left", "0", "-top", "0",
                                 "-x", "1920", "-y", "1080", "-an", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=25"},
        std::map<std::string, std::string>{{"DISPLAY", server.displayName()},
                                           {"SDL_AUDIODRIVER", "dummy"}});
  };
  auto painter = content();
  // Two seconds for the player window to appear before the recording starts.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  auto hub = std::make_shared<MvpManager>();
  RecorderWorkerOptions options;
  options.recorderFolder = [&] { return folder.path(); };
  options.localTimeString = [] { return std::string("bench"); };
  // Posted messages are dropped.
  options.post = [](MvpType, mvp::any) {};
  RecorderWorker worker(hub, options);

  // The tone starts before the CPU baseline, so the recorder sees sound from its first block.
  auto player = daemon.PlayRaw(testsupport::PulseDaemon::kSpeakers, tone);
  // The baseline is taken after the worker is built, so construction is not counted.
  const double cpuBefore = ProcessCpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  worker.OnMVPStartRecorder(mvp::any(nullptr));
  if (!worker.IsRecording()) {
    std::fprintf(stderr, "the recording did not start\n");
    return 1;
  }
  // Sleeping until started + seconds keeps the span fixed however long the start call took.
  std::this_thread::sleep_until(started + std::chrono::seconds(seconds));
  worker.OnMVPStopRecorder(mvp::any(AskToSave));
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // CPU per recorded second uses the requested seconds, not the measured wall time.
  const double ours = ProcessCpuSeconds() - cpuBefore;
  rusage usage{};
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB; it is the peak of the whole
  // process so far.
  getrusage(RUSAGE_SELF, &usage);
  const auto& statistics = worker.GetStatistics();
  // The first player stops here; a new one below plays the tone again for ffmpeg.
  player.reset();

  std::printf("recorder: %d s recorded in %.1f s\n", seconds, wall);
  std::printf("  CPU seconds per recorded second: %.3f\n", ours / seconds);
  std::printf("  frames captured %llu, encoded %llu, written %llu, dropped %llu\n",
              static_cast<unsigned long long>(statistics.framesCaptured.load()),
              static_cast<unsigned long long>(statistics.framesEncoded.load()),
              static_cast<unsigned long long>(statistics.videoSamplesWritten.load()),
              static_cast<unsigned long long>(statistics.framesDropped.load()));
  std::printf("  AAC frames written %llu, sound blocks dropped %llu\n",
              static_cast<unsigned long long>(statistics.audioFramesWritten.load()),
              static_cast<unsigned long long>(statistics.soundBlocksDropped.load()));
  std::printf("  peak RSS: %.1f MB\n", usage.ru_maxrss / 1024.0);
  std::fflush(stdout);

  player = daemon.PlayRaw(testsupport::PulseDaemon::kSpeakers, tone);
  const std::string reference = folder.path() + "/reference.ts";
  ::setenv("DISPLAY", server.displayName().c_str(), 1);
  // A negative result means ffmpeg did not run; -t keeps its recording the same length as the
  // recorder's.
  const double theirs = RunForCpu(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", "25",
       "-video_size", screenSize, "-i", server.displayName(), "-f", "pulse", "-i",
       std::string(testsupport::PulseDaemon::kSpeakers) + ".monitor", "-t",
       std::to_string(seconds), "-c:v", "libx264", "-preset", "medium", "-b:v", "5000k",
       "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "44100", "-ac", "2", reference});
  player.reset();
  // A missing ffmpeg still exits with 0, after the recorder's figures are printed.
  if (theirs < 0) {
    std::printf("ffmpeg x11grab: did not run\n");
    return 0;
  }
  std::printf("ffmpeg x11grab + pulse, libx264 medium 5000 kbit/s:\n");
  std::printf("  CPU seconds per recorded second: %.3f\n", theirs / seconds);
  // A ratio above 1 means the recorder used more processor time than ffmpeg.
  std::printf("ratio recorder / ffmpeg: %.2f\n", ours / theirs);
  return 0;
}
