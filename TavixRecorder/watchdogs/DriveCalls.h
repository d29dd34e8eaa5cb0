// Calls that reach a drive (a look at a file, its volume's free space), each
// made as a PendingAnswer so that whoever waits for one can stop waiting: a
// thread inside a call to a drive that does not answer cannot be called
// back. Such a thread is left to end when the drive answers.
//
//   DriveCalls calls;                   // a member of the watch
//   auto space = calls.Run<double>([file] { return FreeSpace(*file); });
//   ...
//   calls.Abandon();                    // another thread: every wait ends
//   calls.Resume();                     // later: calls are made again
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hub/AnswerInTime.h"

class DriveCalls {
 public:
  DriveCalls() = default;
  DriveCalls(const DriveCalls&) = delete;
  DriveCalls& operator=(const DriveCalls&) = delete;

  // The call's result; nothing once Abandon was called (before, or while
  // the call is under way), until Resume.
  template <class Result>
  std::optional<Result> Run(std::function<Result()> call) {
    const std::shared_ptr<std::atomic<bool>> abandoned = CurrentRound();
    if (*abandoned) return std::nullopt;
    PendingAnswer<Result> answer(call);
    // No thread to be had: the call is made here, unbounded.
    if (answer.NotStarted()) return call();
    std::optional<Result> result = answer.WaitUntil(
        PendingAnswer<Result>::Clock::time_point::max(), [&] { return abandoned->load(); });
    if (*abandoned) return std::nullopt;
    return result;
  }

  // Every wait for a call ends within a tenth of a second with nothing, and
  // so does every Run until Resume. Any thread.
  void Abandon() { *CurrentRound() = true; }

  // Calls are made again; one left behind by Abandon has no say in them.
  void Resume() {
    std::lock_guard<std::mutex> lock(_mutex);
    _abandoned = std::make_shared<std::atomic<bool>>(false);
  }

 private:
  // Whether the calls between one Resume and the next Abandon were abandoned.
  std::shared_ptr<std::atomic<bool>> CurrentRound() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _abandoned;
  }

  mutable std::mutex _mutex;
  std::shared_ptr<std::atomic<bool>> _abandoned = std::make_shared<std::atomic<bool>>(false);
};
