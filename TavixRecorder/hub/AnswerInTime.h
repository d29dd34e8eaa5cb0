// A call that may never return, such as a look at a drive that stops
// answering (a hung FUSE program, a USB disk in error recovery, a network
// share whose server went away), run on a thread of its own so that its
// caller waits for it only until a deadline. A call that has not answered
// by then is left to end on its own; its answer is dropped.
//
//   PendingAnswer<Listing> look([folder] { return List(folder); });
//   if (auto listing = look.WaitUntil(deadline)) ...   // else: no answer in time
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <class T>
class PendingAnswer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the call at once. When no thread can be started the call is
  // never made and WaitUntil gives nothing.
  explicit PendingAnswer(std::function<T()> call) : _state(std::make_shared<State>()) {
    try {
      // The thread owns what it uses: the caller may be gone when it ends.
      std::thread([state = _state, call = std::move(call)] {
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
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> lock(_state->mutex);
      _state->ended = true;
    }
  }

  // The answer, when the call gave one by the deadline.
  std::optional<T> WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->changed.wait_until(lock, deadline, [this] { return _state->ended; });
    return _state->answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::optional<T> answer;
  };
  std::shared_ptr<State> _state;
};
