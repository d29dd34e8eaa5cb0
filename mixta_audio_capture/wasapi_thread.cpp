#include "mixta_audio_capture/wasapi_thread.h"

#include <sstream>

#include "mixta_audio_capture/capture_log.h"
#include "platform/thread/thread_name.h"

namespace mixta::audio_capture {

namespace {
constexpr const char* kFile = "wasapi_thread";
}

WASAPIThread::WASAPIThread() = default;

WASAPIThread::~WASAPIThread() {
  if (thread_.joinable()) StopThread(std::chrono::milliseconds(100));
}

bool WASAPIThread::StartThread(std::chrono::milliseconds timeout) {
  if (thread_.joinable()) StopThread(timeout);
  startEvent_.Reset();
  exitEvent_.Reset();
  endedEvent_.Reset();
  try {
    thread_ = std::thread(&WASAPIThread::ThreadFunc, this);
  } catch (const std::exception& error) {
    MIXTA_LOG(kFile, "WASAPIThread::StartThread", 3) << "create thread failed." << error.what();
    return false;
  }
  const int which = platform::audio::WaitForAny({&startEvent_, &endedEvent_}, timeout);
  if (which == 0) return true;
  if (which == 1) {
    MIXTA_LOG(kFile, "WASAPIThread::StartThread", 2)
        << "thread exit.threadname:" << GetThreadName();
  } else {
    // A thread that starts late would run beside the next one: stop it now.
    MIXTA_LOG(kFile, "WASAPIThread::StartThread", 2)
        << "wait timeout.thread is freeze? threadname:" << GetThreadName();
  }
  StopThread(timeout);
  return false;
}

bool WASAPIThread::StopThread(std::chrono::milliseconds timeout) {
  exitEvent_.Set();
  if (!thread_.joinable()) {
    MIXTA_LOG(kFile, "WASAPIThread::StopThread", 1)
        << " thread handle is nullptr.thread may not init.";
    return false;
  }
  bool inTime = true;
  if (platform::audio::WaitForAny({&endedEvent_}, timeout) != 0) {
    inTime = false;
    MIXTA_LOG(kFile, "WASAPIThread::StopThread", 2)
        << "wait for thread exit timeout. ms:" << timeout.count();
    // Every wait of the body is bounded, so asking again and joining ends.
    exitEvent_.Set();
  }
  thread_.join();
  return inTime;
}

void WASAPIThread::ThreadFunc() {
  const std::string name = GetThreadName();
  platform::thread::SetCurrentThreadName(name);
  MIXTA_LOG(kFile, "WASAPIThread::ThreadFunc", 1) << "run thread:" << name;
  ThreadWorkFunc();
  MIXTA_LOG(kFile, "WASAPIThread::ThreadFunc", 1) << "exit thread:" << name;
  endedEvent_.Set();
}

}  // namespace mixta::audio_capture
