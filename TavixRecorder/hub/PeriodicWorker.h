// One thread that runs a task at once and then once per period until it is
// stopped; Stop cuts the wait short, so a stop never waits out a period, and
// Wake runs the task in between without moving the schedule. For watches and heartbeats: the free-space and microphone watches,
// the recording's microphone check, board and broker heartbeats, report and
// update checks.
//
//   PeriodicWorker _watch;                       // a member of the watcher
//   _watch.Start("HDDWatch", std::chrono::seconds(1), [this] { CheckOnce(); });
//   ...
//   _watch.Stop();                               // returns once the task ended
//
// Start, Stop and Wake may be called from any threads at once. The task runs
// with no lock of the worker held; it may call Wake or Stop itself, even
// while a Stop from outside waits for it (a Stop from the task ends the loop
// after the task returns; the thread is joined by the next Start, Stop or the
// destructor). The owner stops the worker (or
// destroys it, never from the task) before what the task uses goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.h"

class PeriodicWorker {
 public:
  // Why the task runs: its time came, or Wake asked for a run in between.
  enum class Round { kScheduled, kWoken };

  // The clock must outlive the worker.
  explicit PeriodicWorker(platform::clock::Clock& clock = platform::clock::SteadyClock());
  ~PeriodicWorker();

  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;

  // Stops a running task first, then starts `task` on a new thread named
  // `threadName` (up to 15 characters show in the system's tools) and
  // returns that thread's id. Its scheduled runs fall at the start and every
  // period after it; a run that comes late does not shift the later ones.
  // `atEnd`, when given, runs on the thread after the task's last run,
  // before a Stop from outside (or the next Start) returns; unlike the task,
  // it must not call Start or Stop.
  std::thread::id Start(std::string threadName, std::chrono::milliseconds period,
                        std::function<void()> task, std::function<void()> atEnd = {});
  // The same for a task that tells its scheduled runs from woken ones.
  std::thread::id Start(std::string threadName, std::chrono::milliseconds period,
                        std::function<void(Round)> task, std::function<void()> atEnd = {});

  // Ends the loop and joins the thread (unless called from the task itself).
  // Nothing when not running.
  void Stop();

  // Runs the task once more now; the scheduled runs stay where they are.
  void Wake();

  // True from Start until Stop; also true while the task runs its last time.
  bool IsRunning() const;

 private:
  void Loop(std::string threadName, std::chrono::milliseconds period,
            std::function<void(Round)> task, std::function<void()> atEnd,
            platform::clock::Clock::TimePoint firstRun, unsigned generation);
  // Needs _controlMutex held.
  void StopLocked();

  platform::clock::Clock& _clock;
  // Serialises Start and Stop; never held while the task runs.
  std::mutex _controlMutex;
  std::thread _thread;
  // A thread that stopped itself from its task, joined from outside later.
  std::thread _retired;

  // Guards the loop's state below and carries the wake-ups.
  mutable std::mutex _stateMutex;
  std::condition_variable _wake;
  bool _running = false;
  bool _wakeRequested = false;
  // Tells a new loop from an old one still finishing its last task.
  unsigned _generation = 0;
};
