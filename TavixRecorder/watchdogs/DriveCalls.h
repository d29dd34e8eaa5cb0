// Calls that reach a drive (a look at a file, its volume's free space), each
// made on a thread of its own so that whoever waits for one can stop
// waiting: a thread inside a call to a drive that does not answer (a disk in
// error recovery, a share whose server went away, a file system's program
// that hangs) cannot be called back. Such a thread is left to end when the
// drive answers; it keeps what it uses alive by itself.
//
//   DriveCalls calls;                   // a member of the watch
//   auto space = calls.Run<double>([file] { return FreeSpace(*file); });
//   ...
//   calls.Abandon();                    // another thread: every wait ends now
//   calls.Resume();                     // later: calls are made again
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

class DriveCalls {
 public:
  DriveCalls() : _round(std::make_shared<Round>()) {}
  DriveCalls(const DriveCalls&) = delete;
  DriveCalls& operator=(const DriveCalls&) = delete;

  // The call's result; nothing once Abandon was called (at once, or while
  // the call is under way), until Resume.
  template <class Result>
  std::optional<Result> Run(std::function<Result()> call) {
    const std::shared_ptr<Round> round = CurrentRound();
    auto result = std::make_shared<std::optional<Result>>();
    {
      std::lock_guard<std::mutex> lock(round->mutex);
      if (round->abandoned) return std::nullopt;
    }
    try {
      std::thread([round, result, call] {
        Result answer = call();
        std::lock_guard<std::mutex> lock(round->mutex);
        *result = std::move(answer);
        round->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the call is made here, unbounded.
      return std::make_optional<Result>(call());
    }
    std::unique_lock<std::mutex> lock(round->mutex);
    round->changed.wait(lock, [&] { return result->has_value() || round->abandoned; });
    return round->abandoned ? std::nullopt : std::move(*result);
  }

  // Every wait for a call ends now with nothing, and so does every Run until
  // Resume. Any thread.
  void Abandon() {
    const std::shared_ptr<Round> round = CurrentRound();
    {
      std::lock_guard<std::mutex> lock(round->mutex);
      round->abandoned = true;
    }
    round->changed.notify_all();
  }

  // Calls are made again; one left behind by Abandon has no say in them.
  void Resume() {
    std::lock_guard<std::mutex> lock(_mutex);
    _round = std::make_shared<Round>();
  }

 private:
  // The calls between one Resume and the next Abandon.
  struct Round {
    std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;
  };

  std::shared_ptr<Round> CurrentRound() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _round;
  }

  mutable std::mutex _mutex;
  std::shared_ptr<Round> _round;
};
