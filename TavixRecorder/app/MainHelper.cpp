/*
 * Keeps one recorder running. The first process creates a named event and a thread that waits on
 * it; later launches signal the event and exit. Each signal runs a callback, which may be
 * installed after signals have already arrived. Init sets up logging and then crash reporting.
 */
#include "app/MainHelper.h"

#include <string>

#include "app/CrashReport.h"
#include "platform/log/logging.h"
#include "settings/Tools.h"

const char* const MainHelper::kEventName = "Global\\TavixRecorder";

MainHelper::~MainHelper() { StopWaiting(); }

int MainHelper::CheckSingleInstance() {
  using platform::sync::NamedEvent;
  NamedEvent::Opened opened = NamedEvent::Opened::Failed;
  _event = NamedEvent::Create(kEventName, &opened);
  if (opened == NamedEvent::Opened::Created) {
    _waitThread = std::thread(&MainHelper::WaitEventWork, this);
    return 1;
  }
  // On Failed nothing is signalled, and 0 is still returned.
  if (opened == NamedEvent::Opened::Existing) _event->Set();
  return 0;
}

void MainHelper::Init() {
  InitLogger("TavixRecorder", GetAppDataFolder() + "\\Kovalo\\TavixRecorder\\logs", 1024, 10);
  platform::log::SetDetailRecords(ReadDetailLogFromIni());
  TLOG(1) << std::string(156, '=');
  SetUpCrashReport();
}

void MainHelper::SetEventCallback(std::function<void()> callback) {
  std::function<void()> pending;
  {
    std::lock_guard<std::mutex> lock(_callbackMutex);
    _eventCallback = std::move(callback);
    if (_signalPending && _eventCallback) {
      _signalPending = false;
      pending = _eventCallback;
    }
  }
  // Called outside the lock, so the callback may itself call SetEventCallback.
  if (pending) pending();
}

void MainHelper::StopWaiting() {
  // Close precedes the join so the wait can end; WaitEventWork loops only while Wait reports
  // Signalled.
  if (_event) _event->Close();
  if (_waitThread.joinable()) _waitThread.join();
  // With a null callback, a still-pending signal does not fire.
  SetEventCallback(nullptr);
}

void MainHelper::WaitEventWork() {
  while (_event->Wait() == platform::sync::NamedEvent::WaitResult::Signalled) {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(_callbackMutex);
      callback = _eventCallback;
      // A launch made while the program still starts is a start request all
      // the same; like the event it stands for, several of them are one.
      if (!callback) _signalPending = true;
    }
    if (callback) callback();
    ++_signalsTaken;
  }
}
