// The in-process publish/subscribe hub every model and view talks through.
//
// Handlers run with no lock held, so a handler may emit, post or subscribe
// itself; the lock only covers the subscription table.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "hub/threads.h"

namespace mvp {

template <class T>
class Presenter {
 public:
  struct MvpSlot {
    int _id;
    std::function<void(T)> _func;
  };

  Presenter() : _lastSlotId(0), _threads(std::make_shared<threads>(4)) {}

  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Returns the slot id (from 1); there is no way to unsubscribe.
  int Subscribe(int id, const std::function<void(T)>& func) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    auto slot = std::make_shared<MvpSlot>();
    slot->_id = ++_lastSlotId;
    slot->_func = func;
    // multimap::insert puts equal keys behind the existing ones, which keeps
    // the handlers of one id in subscription order.
    _slots.insert(std::make_pair(id, slot));
    return slot->_id;
  }

  // Runs the handlers on the calling thread; returns how many ran. An
  // exception from a handler stops the remaining ones and reaches the caller.
  int Emit(int id, T value) { return Dispatch(id, value); }

  // Lets running queued handlers finish and drops the rest, for good: from
  // here on only Emit delivers. Called before the components go away.
  void StopWorkers() {
    _threads->Stop();
    std::list<std::shared_ptr<threads>> queues;
    {
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      queues = _waitingQueues;
    }
    for (const auto& queue : queues) queue->Stop();
  }

  // A queue with a worker of its own, for handlers that wait (join a thread)
  // and would otherwise hold one of the four workers all that time. Its
  // tasks run one after the other in posting order. It stops with the
  // workers; its owner stops it before it goes.
  std::shared_ptr<threads> NewWaitingQueue() {
    auto queue = std::make_shared<threads>(1);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _waitingQueues.push_back(queue);
    return queue;
  }

  // Runs the handlers later on a pool worker; always returns 0.
  int AsyncEmit(int id, T value) {
    // A plain pointer is enough: the pool is the first member destroyed, and
    // it joins its workers before the table goes.
    Presenter* self = this;
    std::function<void()> task = [self, id, held = std::move(value)]() {
      self->Dispatch(id, held);
    };
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_holding) {
      _held.push_back(std::move(task));
    } else {
      _threads->Post(std::move(task));
    }
    return 0;
  }

  // From now until Open, queued messages wait instead of running: while the
  // components still subscribe, a request posted by one that already runs
  // (a second launch, the board, the remote control) would find no handler.
  void HoldUntilOpened() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _holding = true;
  }

  // Every component has subscribed: the messages held so far go to the
  // workers in posting order, later ones at once.
  void Open() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _holding = false;
    for (auto& task : _held) _threads->Post(std::move(task));
    _held.clear();
  }

 private:
  int Dispatch(int id, const T& value) {
    // A snapshot, so subscriptions made by a handler wait for the next message
    // and the lock is never held while a handler runs.
    std::list<std::shared_ptr<MvpSlot>> handlers;
    {
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      auto range = _slots.equal_range(id);
      for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second);
    }
    int count = 0;
    for (const auto& slot : handlers) {
      ++count;
      // Every handler gets a copy of its own, untouched by the ones before.
      T copy(value);
      slot->_func(std::move(copy));
    }
    return count;
  }

  std::multimap<int, std::shared_ptr<MvpSlot>> _slots;
  std::recursive_mutex _mutex;
  int _lastSlotId;
  bool _holding = false;
  std::list<std::function<void()>> _held;
  // Declared last so they are destroyed first: no task may outlive the table.
  std::shared_ptr<threads> _threads;
  std::list<std::shared_ptr<threads>> _waitingQueues;
};

}  // namespace mvp
