/*
 * Runs a pulseaudio process of its own in a temporary folder and talks to it through pactl. The
 * constructor makes the folders. Start launches the daemon with its sinks, microphone and socket
 * given on the command line, and waits until pactl gets an answer. Only after that does the
 * constructor point this process's client environment at it. Pause, Resume, Kill and StartAgain
 * all act on the same child process, and paused_ makes sure a stopped daemon is continued before
 * it is killed or ended. The file also writes raw tone files for pacat and measures one
 * frequency's power in samples.
 */
#include "tests/platform/audio/pulse_daemon.h"

#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/process/process.h"

namespace testsupport {

namespace {
constexpr const char* kMicrophoneLine = "tavix_micline";
}  // namespace

PulseDaemon::PulseDaemon(Microphone microphone) : microphone_(microphone) {
  const std::string root = temp_.path();
  for (const char* sub : {"/runtime", "/state", "/home"}) ::mkdir((root + sub).c_str(), 0700);
  // This is the unix socket path that Start hands to the native-protocol module.
  server_ = "unix:" + root + "/runtime/native";
  failure_ = Start();
  // On failure the environment stays as it was, running() stays false and failure() holds the
  // reason.
  if (!failure_.empty()) return;
  // The client library of this process finds the daemon through these.
  ::setenv("PULSE_SERVER", server_.c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (root + "/runtime").c_str(), 1);
  running_ = true;
}

std::string PulseDaemon::Start() {
  const auto program = platform::process::ResolveProgram("pulseaudio");
  if (!program) return "pulseaudio is not installed";
  const std::string root = temp_.path();
  const std::string socket = root + "/runtime/native";
  std::vector<std::string> arguments = {
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disallow-exit=yes",
      "--log-level=error",
      "--log-target=stderr",
      "-L",
      std::string("module-null-sink sink_name=") + kSpeakers +
          " sink_properties='device.description=\"" + kSpeakersName + "\"'" +
          " rate=48000 channels=2",
      "-L",
      std::string("module-null-sink sink_name=") + kHeadphones +
          " sink_properties='device.description=\"" + kHeadphonesName + "\"'" +
          " rate=48000 channels=2",
  };
  // The fed microphone needs its line sink, and a sine playing into it, before the remap source
  // that takes that sink's monitor, so these load first.
  if (microphone_ == Microphone::kFed) {
    arguments.insert(arguments.end(),
                     {"-L",
                      std::string("module-null-sink sink_name=") + kMicrophoneLine +
                          " rate=48000 channels=1",
                      "-L",
                      std::string("module-sine sink=") + kMicrophoneLine +
                          " frequency=" + std::to_string(kMicrophoneHz)});
  }
  // The microphone's module and arguments come from the same helpers that PlugMicrophoneIn uses,
  // so a microphone plugged back in matches the first one.
  arguments.insert(arguments.end(),
                   {"-L", MicrophoneModule() + " " + MicrophoneArguments(), "-L",
                    "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  // A user-mode daemon of its own: running as root (as in CI) is allowed for
  // such a daemon, it only warns.
  daemon_ = std::make_unique<ChildProcess>(
      *program, arguments,
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", root + "/runtime"},
                                         {"PULSE_RUNTIME_PATH", root + "/runtime"},
                                         {"PULSE_STATE_PATH", root + "/state"},
                                         {"HOME", root + "/home"},
                                         {"XDG_CONFIG_HOME", root + "/home"}});
  if (!daemon_->started()) return "pulseaudio could not be started";
  const bool ready = WaitUntil(
      [&] {
        // A daemon that has already exited ends the wait at once, and the check after WaitUntil
        // tells that case apart from ready.
        if (daemon_->WaitFor(std::chrono::milliseconds(0))) return true;
        // The socket comes last, after the devices are there.
        return Pactl({"info"});
      },
      std::chrono::seconds(10));
  if (!ready || daemon_->WaitFor(std::chrono::milliseconds(0))) {
    return "the pulseaudio daemon did not come up";
  }
  Pactl({"set-default-sink", kSpeakers});
  Pactl({"set-default-source", kMicrophone});
  return {};
}

std::string PulseDaemon::MicrophoneModule() const {
  return microphone_ == Microphone::kFed ? "module-remap-source" : "module-sine-source";
}

std::string PulseDaemon::MicrophoneArguments() const {
  const std::string named = std::string("source_name=") + kMicrophone +
                            " source_properties='device.description=\"" + kMicrophoneName + "\"'";
  if (microphone_ == Microphone::kFed) {
    return named + " master=" + kMicrophoneLine + ".monitor";
  }
  return named + " rate=48000 frequency=" + std::to_string(kMicrophoneHz);
}

PulseDaemon::~PulseDaemon() {
  if (paused_) Resume();
  // Resume runs first because a stopped process leaves SIGTERM pending; the daemon then gets five
  // seconds to end.
  if (daemon_ && daemon_->started()) {
    daemon_->Signal(SIGTERM);
    daemon_->WaitFor(std::chrono::seconds(5));
  }
  ::unsetenv("PULSE_SERVER");
}

void PulseDaemon::Pause() {
  daemon_->Signal(SIGSTOP);
  paused_ = true;
}

void PulseDaemon::Resume() {
  daemon_->Signal(SIGCONT);
  paused_ = false;
}

void PulseDaemon::Kill() {
  // Continuing first clears paused_, so the destructor does not signal the daemon again.
  if (paused_) Resume();
  daemon_->Signal(SIGKILL);
  daemon_->WaitFor(std::chrono::seconds(10));
}

// Unloading goes by module name, so every module of that kind is removed; only the microphone is
// made by this module.
bool PulseDaemon::UnplugMicrophone() { return Pactl({"unload-module", MicrophoneModule()}); }

bool PulseDaemon::PlugMicrophoneIn() {
  return Pactl({"load-module", MicrophoneModule(), MicrophoneArguments()});
}

bool PulseDaemon::StartAgain() {
  // Start reuses the same socket path and folders, so server_ and the environment set by the
  // constructor still point at the new daemon.
  failure_ = Start();
  return failure_.empty();
}

bool PulseDaemon::WaitUntilAnswering() const {
  return WaitUntil([this] { return Pactl({"info"}); }, std::chrono::seconds(30));
}

bool PulseDaemon::Pactl(const std::vector<std::string>& arguments, std::string* output) const {
  std::vector<std::string> all = {"-s", server_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // -s picks this daemon's socket whatever PULSE_SERVER says, and a run cut off after five seconds
  // counts as failure.
  const auto result = platform::process::Run("pactl", all, std::chrono::seconds(5));
  if (output) *output = result.output;
  return result.started && !result.timedOut && result.exitCode == 0;
}

std::unique_ptr<ChildProcess> PulseDaemon::PlayRaw(const std::string& sink,
                                                   const std::string& path) const {
  const auto pacat = platform::process::ResolveProgram("pacat");
  return std::make_unique<ChildProcess>(
      pacat.value_or("/usr/bin/pacat"),
      std::vector<std::string>{"--playback", "-d", sink, "--format=s16le", "--rate=48000",
                               "--channels=2", "--raw", path},
      std::map<std::string, std::string>{{"PULSE_SERVER", server_}});
}

void WriteToneFile(const std::string& path, double hz, int seconds, int amplitude) {
  constexpr int kRate = 48000;
  std::ofstream out(path, std::ios::binary);
  // Each frame is the same 16-bit sample twice, left then right, so one second of tone is 48000 *
  // 4 = 192000 bytes.
  for (int i = 0; i < kRate * seconds; ++i) {
    const auto value =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / kRate)));
    out.write(reinterpret_cast<const char*>(&value), 2);
    out.write(reinterpret_cast<const char*>(&value), 2);
  }
}

double TonePower(const std::vector<double>& samples, int sampleRate, double hz) {
  // This is the Goertzel recurrence s[n] = x[n] + 2cos(w)s[n-1] - s[n-2]; for 1000 Hz at 48000 Hz
  // the coefficient is 2cos(2π/48) ≈ 1.983.
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / sampleRate);
  double previous = 0;
  double beforePrevious = 0;
  for (double sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  // This gives the squared magnitude after the last sample. It grows with the square of the sample
  // count, so only values from equally long inputs compare.
  return previous * previous + beforePrevious * beforePrevious -
         coefficient * previous * beforePrevious;
}

}  // namespace testsupport
