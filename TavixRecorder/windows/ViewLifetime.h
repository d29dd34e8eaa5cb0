// Hub handlers of a window run on the hub's workers and may be running while
// the GUI thread destroys the window. A window wraps its handlers with its
// ViewLifetime and ends it first thing in its destructor: from then on no
// handler reaches the window, and the destructor waits for a worker's handler
// that is inside.
//
// A handler called on the window's own thread needs no lock (the window
// cannot be destroyed under it) and must not take one: it may run a modal
// dialog, and workers would wait for the whole of it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "hub/any.h"

class ViewLifetime {
 public:
  // Constructed on the thread that owns the window.
  ViewLifetime() : state_(std::make_shared<State>()) {}
  ~ViewLifetime() { End(); }
  ViewLifetime(const ViewLifetime&) = delete;
  ViewLifetime& operator=(const ViewLifetime&) = delete;

  // Called on the owning thread.
  void End() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->alive = false;
  }

  std::function<void(mvp::any)> Wrap(std::function<void(mvp::any)> handler) const {
    return [state = state_, handler = std::move(handler)](mvp::any value) {
      if (std::this_thread::get_id() == state->owner) {
        if (state->alive) handler(std::move(value));
        return;
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->alive) handler(std::move(value));
    };
  }

 private:
  struct State {
    const std::thread::id owner = std::this_thread::get_id();
    std::mutex mutex;
    std::atomic<bool> alive{true};
  };
  std::shared_ptr<State> state_;
};
