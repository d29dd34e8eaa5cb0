// A named worker thread that reports when its stream runs. Every wait is
// bounded; a thread is never killed: one that is late to stop is asked again
// and joined.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/audio/waitable.h"

namespace mixta::audio_capture {

class WASAPIThread {
 public:
  WASAPIThread();
  // Owners stop the thread in their own destructor, while the body still
  // exists; this one only checks.
  virtual ~WASAPIThread();
  WASAPIThread(const WASAPIThread&) = delete;
  WASAPIThread& operator=(const WASAPIThread&) = delete;

  // True once the body has set the start event; a thread that ends or does
  // not start in time is stopped and false is returned.
  bool StartThread(std::chrono::milliseconds timeout);
  // Asks the thread to leave and joins it; false when it took longer than
  // the time-out or there was no thread.
  bool StopThread(std::chrono::milliseconds timeout);
  bool HasThread() const { return thread_.joinable(); }
  std::thread::id ThreadId() const { return thread_.get_id(); }
  // The body has returned.
  bool ThreadEnded() const { return endedEvent_.IsSet(); }

 protected:
  virtual std::string GetThreadName() const = 0;
  virtual int ThreadWorkFunc() = 0;

  platform::audio::Event startEvent_{true};
  platform::audio::Event exitEvent_{true};

 private:
  void ThreadFunc();

  std::thread thread_;
  platform::audio::Event endedEvent_{true};
};

}  // namespace mixta::audio_capture
