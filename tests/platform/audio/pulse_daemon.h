// A private PulseAudio daemon for one test process: its own runtime and
// state folders, two null sinks and a microphone of a steady tone. The
// process's PULSE_SERVER points at it while it lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

class PulseDaemon {
 public:
  static constexpr const char* kSpeakers = "tavix_speakers";
  static constexpr const char* kSpeakersName = "Tavix Speakers";
  static constexpr const char* kHeadphones = "tavix_headphones";
  static constexpr const char* kHeadphonesName = "Tavix Headphones";
  static constexpr const char* kMicrophone = "tavix_sine";
  static constexpr const char* kMicrophoneName = "Tavix Sine Microphone";
  static constexpr int kMicrophoneHz = 440;

  // How the microphone hands out its tone. The sine source does it in 2 s
  // bursts, which no microphone does; fed: the tone is played into a sink of
  // its own, whose monitor is remapped into an ordinary source, and comes in
  // the small blocks of a real microphone.
  enum class Microphone { kSineSource, kFed };

  explicit PulseDaemon(Microphone microphone = Microphone::kSineSource);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // False, with the reason, when no daemon could be started here.
  bool running() const { return running_; }
  const std::string& failure() const { return failure_; }
  const std::string& server() const { return server_; }
  const std::string& folder() const { return temp_.path(); }

  // Stops the daemon (SIGSTOP): it keeps its clients' connections and
  // answers nothing until Resume (SIGCONT).
  void Pause();
  void Resume();
  // Ends the daemon at once (SIGKILL), as a crash does: its clients lose
  // their connections.
  void Kill();
  // After Kill: a new daemon on the same address with the same devices, the
  // speakers and the microphone the defaults again. False, with the reason
  // in failure(), when it did not come up.
  bool StartAgain();
  // True once the running daemon answers pactl again.
  bool WaitUntilAnswering() const;

  // The microphone goes away as an unplugged one does, and comes back.
  bool UnplugMicrophone();
  bool PlugMicrophoneIn();

  // Runs pactl against this daemon; true when it succeeded.
  bool Pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;

  // Plays a raw 48 kHz stereo 16-bit file (see WriteToneFile) into a sink of
  // this daemon until the file ends or the returned process is released.
  std::unique_ptr<ChildProcess> PlayRaw(const std::string& sink, const std::string& path) const;

 private:
  // Starts the daemon and waits until it answers; the reason when it did not.
  std::string Start();
  // The module that makes the microphone and its arguments.
  std::string MicrophoneModule() const;
  std::string MicrophoneArguments() const;

  const Microphone microphone_;
  TempFolder temp_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string server_;
  std::string failure_;
  bool running_ = false;
  bool paused_ = false;
};

// Writes `seconds` of a sine at `hz` and peak `amplitude` as raw 48 kHz
// stereo 16-bit samples, the format PlayRaw plays.
void WriteToneFile(const std::string& path, double hz, int seconds, int amplitude);

// Power of one frequency in mono samples (Goertzel).
double TonePower(const std::vector<double>& samples, int sampleRate, double hz);

}  // namespace testsupport
