// Beeps played into a sink of the test's sound server through a stream of
// the test's own, whose queue tells when a sample written now reaches the
// sink. A player started as a process of its own would add its start-up and
// its own buffer, a quarter of a second or more, that no recorder can see.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::audio {
class SoundStream;
}

namespace testsupport {

class BeepPlayer {
 public:
  BeepPlayer(double hz, std::chrono::milliseconds length);
  ~BeepPlayer();
  BeepPlayer(const BeepPlayer&) = delete;
  BeepPlayer& operator=(const BeepPlayer&) = delete;

  // Plays silence into the sink until a beep is asked for; a stream open
  // before is closed first. False when the server did not take the stream.
  bool Open(const std::string& sink);
  void Close();
  bool open() const { return stream_ != nullptr; }

  // Tops up the stream's queue; false (and closed) when the stream failed,
  // as it does when its server goes away.
  bool Feed();

  // Feeds the stream until what the sink plays can be heard on its monitor,
  // at most `bound`: a sink that wakes (a server started afresh, an idle
  // output) renders its first stretch (up to two seconds) in one piece,
  // later than its players' queues say.
  bool WaitUntilTheSinkPlays(std::chrono::milliseconds bound);

  // Queues a beep behind what is queued now: the moment its first sample
  // reaches the sink, nullopt when the stream failed.
  std::optional<std::chrono::steady_clock::time_point> Beep();

 private:
  static constexpr std::uint32_t kRate = 48000;
  const double hz_;
  const std::uint64_t beepFrames_;
  std::unique_ptr<platform::audio::SoundStream> stream_;
  std::string sink_;
  std::uint32_t size_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t beepStart_ = UINT64_MAX;
};

}  // namespace testsupport
