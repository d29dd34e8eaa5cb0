// A call that may never return, such as a look at a drive that stops
// answering (a hung FUSE program, a USB disk in error recovery, a network
// share whose server went away), run on a thread of its own so that its
// caller waits for it only until a deadline, or until it gives up. A call
// that has not answered by then is left to end on its own, keeping alive
// what it holds; its answer is dropped.
//
//   PendingAnswer<Listing> look([folder] { return List(folder); });
//   if (auto listing = look.WaitUntil(deadline)) ...   // else: no answer in time
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread/thread_name.h"

template <class T>
class PendingAnswer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the call at once. When no thread can be started the call is
  // never made, NotStarted says why and WaitUntil gives nothing.
  explicit PendingAnswer(std::function<T()> call) : _state(std::make_shared<State>()) {
    try {
      // The thread owns what it uses: the caller may be gone when it ends.
      std::thread([state = _state, call = std::move(call)] {
        // Named so that a call held by its drive stands out among the threads.
        platform::thread::SetCurrentThreadName("answer in time");
        std::optional<T> answer;
        try {
          answer = call();
        } catch (...) {
          // A call that throws gave no answer, as one that never returns.
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->answer = std::move(answer);
        state->ended = true;
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error& refused) {
      NeverMade(refused.code());
    } catch (const std::exception&) {
      NeverMade(std::make_error_code(std::errc::not_enough_memory));
    }
  }

  // The answer, when the call gave one by the deadline and before giveUp
  // (when given) said to stop waiting. giveUp is asked about ten times a
  // second, with no wakeup of its own to wait for.
  std::optional<T> WaitUntil(Clock::time_point deadline,
                             const std::function<bool()>& giveUp = {}) {
    std::unique_lock<std::mutex> lock(_state->mutex);
    while (!_state->ended) {
      const auto now = Clock::now();
      if (now >= deadline || (giveUp && giveUp())) return std::nullopt;
      _state->changed.wait_until(lock, giveUp ? std::min(deadline, now + kGiveUpLook) : deadline);
    }
    return _state->answer;
  }

  // Why the call was never made; empty when a thread makes it.
  std::error_code NotStarted() const { return _notStarted; }

 private:
  static constexpr std::chrono::milliseconds kGiveUpLook{100};

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::optional<T> answer;
  };

  void NeverMade(std::error_code why) {
    _notStarted = why;
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->ended = true;
  }

  std::shared_ptr<State> _state;
  std::error_code _notStarted;
};
