#include "mixta_audio_capture/wasapi_thread.h"

#include <sstream>

#include "mixta_audio_capture/capture_log.h"
#include "platform/audio/sound_system.h"
#include "platform/thread/thread_name.h"
#include "platform/thread/thread_priority.h"

namespace mixta::audio_capture {

namespace {
constexpr const char* kFile = "wasapi_thread";
// A body asked to leave is at most inside one call into the sound system,
// which gives up after its answer limit; this leaves room for the rest.
constexpr auto kLateExitLimit = platform::audio::kServerAnswerLimit + std::chrono::seconds(1);
}  // namespace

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
    // A thread cannot be ended from outside without leaving its stream and
    // locks behind; every wait of the body is bounded instead, so it leaves
    // within the sound system's answer limit.
    exitEvent_.Set();
    if (platform::audio::WaitForAny({&endedEvent_}, kLateExitLimit) != 0) {
      MIXTA_LOG(kFile, "WASAPIThread::StopThread", 3)
          << "thread still running after ms:" << (timeout + kLateExitLimit).count()
          << " threadname:" << GetThreadName();
    }
  }
  thread_.join();
  return inTime;
}

void WASAPIThread::ThreadFunc() {
  const std::string name = GetThreadName();
  platform::thread::SetCurrentThreadName(name);
  MIXTA_LOG(kFile, "WASAPIThread::ThreadFunc", 1) << "run thread:" << name;
  // The threads of this library keep pace with a sound device; where the
  // system refuses, they run as ordinary threads.
  if (!platform::thread::RaiseCurrentThreadPriority()) {
    MIXTA_LOG(kFile, "WASAPIThread::ThreadFunc", 1) << "thread priority not raised:" << name;
  }
  ThreadWorkFunc();
  MIXTA_LOG(kFile, "WASAPIThread::ThreadFunc", 1) << "exit thread:" << name;
  endedEvent_.Set();
}

}  // namespace mixta::audio_capture
