// Start-up services of the recorder's process: the single-instance gate with
// its event-wait thread, and the logger.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sync/named_event.h"

class MainHelper {
 public:
  MainHelper() = default;
  // Ends the wait thread before anything it could call goes away.
  ~MainHelper();
  MainHelper(const MainHelper&) = delete;
  MainHelper& operator=(const MainHelper&) = delete;

  // 1: this is the first instance and the wait thread runs; 0: another
  // instance holds the event (it has been signalled when it could be).
  int CheckSingleInstance();

  // Logger and banner.
  void Init();

  // The function the wait thread calls on every signal of the event. A signal
  // taken before any callback was installed stays pending: the first callback
  // installed is called for it at once, on the installing thread.
  void SetEventCallback(std::function<void()> callback);

  // Closes the event, joins the wait thread and drops the callback.
  void StopWaiting();

  // How many signals of the event the wait thread has taken so far, each
  // counted once its callback (if any) has returned.
  std::size_t SignalsTaken() const { return _signalsTaken.load(); }

  static const char* const kEventName;

 private:
  void WaitEventWork();

  std::unique_ptr<platform::sync::NamedEvent> _event;
  std::thread _waitThread;
  std::mutex _callbackMutex;
  std::function<void()> _eventCallback;
  bool _signalPending = false;
  std::atomic<std::size_t> _signalsTaken{0};
};
