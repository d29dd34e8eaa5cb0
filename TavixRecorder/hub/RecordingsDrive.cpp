#include "hub/RecordingsDrive.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/fs/drives.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "platform/thread/thread_name.h"

namespace {
using TimePoint = platform::clock::Clock::TimePoint;

// Set in the whole-program tests: a drive call from the windows' thread ends
// the program there and then, so the fault cannot pass unseen.
bool WindowsThreadCallsAreFatal() {
  const char* value = std::getenv("TAVIX_FATAL_DRIVE_CALL_ON_WINDOWS_THREAD");
  return value && *value && std::string(value) != "0";
}
}  // namespace

struct RecordingsDrive::Job {
  std::function<void()> call;
  const char* what = "";
  enum class State { kQueued, kRunning, kDone, kDropped };
  State state = State::kQueued;  // under the drive's mutex
  // Made whatever the drive does: what it lets go may wait for the drive.
  bool keep = false;
};

struct RecordingsDrive::Drive {
  Drive(std::string mountPoint, platform::clock::Clock* driveClock)
      : mount(std::move(mountPoint)), clock(driveClock) {}

  const std::string mount;
  platform::clock::Clock* const clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> queue;
  std::shared_ptr<Job> running;
  bool threadRunning = false;
  // Judged not answering; cleared when the call it holds returns, or, when
  // it was judged on work made by someone else, once it shows progress or
  // a bound later (nothing of ours is held whose return could tell).
  bool silent = false;
  bool silentOnOthersWork = false;
  TimePoint silentSince{};
  TimePoint lastProgress{};
  std::optional<std::uint64_t> lastDeviceWork;
  // Counts the askings to look at giveUp at once.
  std::uint64_t giveUpLooks = 0;

  // Under mutex: every job still queued is answered kSilent, never made
  // (but for what is only let go there).
  void DropQueued() {
    std::deque<std::shared_ptr<Job>> kept;
    for (auto& job : queue) {
      if (job->keep) {
        kept.push_back(job);
      } else {
        job->state = Job::State::kDropped;
      }
    }
    queue.swap(kept);
    changed.notify_all();
  }
};

struct RecordingsDrive::Shared {
  explicit Shared(Settings given) : settings(std::move(given)) {
    if (!settings.clock) settings.clock = &platform::clock::SteadyClock();
    if (!settings.deviceWork) settings.deviceWork = platform::fs::DeviceWorkOf;
    if (!settings.driveOf) settings.driveOf = platform::fs::MountPointOf;
  }

  Settings settings;
  std::mutex mutex;  // guards drives
  std::map<std::string, std::shared_ptr<Drive>> drives;
  std::atomic<bool> givenUpAll{false};
  std::atomic<bool> ending{false};
  TimePoint endingDeadline{};  // under mutex, set once ending

  std::chrono::milliseconds SilentAfter() const {
    return ending ? std::min(settings.silentAfter, settings.endingSilentAfter)
                  : settings.silentAfter;
  }
  bool PastTheEnd() {
    if (!ending) return false;
    std::lock_guard<std::mutex> lock(mutex);
    return settings.clock->Now() >= endingDeadline;
  }
  std::mutex forbiddenMutex;
  std::thread::id forbidden;
  bool fatalOnForbidden = WindowsThreadCallsAreFatal();
};

namespace {

// Under the drive's mutex: the device's work read, and progress noted when
// it changed.
template <class DriveT, class SettingsT>
void LookForDeviceWork(DriveT& drive, const SettingsT& settings) {
  const auto work = settings.deviceWork(drive.mount);
  if (work && drive.lastDeviceWork && *work != *drive.lastDeviceWork) {
    drive.lastProgress = drive.clock->Now();
    if (drive.silent && !drive.running) {
      drive.silent = false;
      TLOG(1) << "the recordings' drive works again | drive:" << drive.mount;
    }
  }
  if (work) drive.lastDeviceWork = work;
}

}  // namespace

RecordingsDrive& RecordingsDrive::Instance() {
  // Never destroyed: threads left inside a call to a silent drive may
  // return into it at any time, the program's end included.
  static RecordingsDrive* const owner = new RecordingsDrive();
  return *owner;
}

RecordingsDrive::RecordingsDrive() : RecordingsDrive(Settings()) {}

RecordingsDrive::RecordingsDrive(Settings settings)
    : _shared(std::make_shared<Shared>(std::move(settings))) {}

RecordingsDrive::~RecordingsDrive() { GiveUpAll(); }

void RecordingsDrive::GiveUpAll() {
  _shared->givenUpAll = true;
  std::lock_guard<std::mutex> lock(_shared->mutex);
  for (auto& entry : _shared->drives) {
    std::lock_guard<std::mutex> driveLock(entry.second->mutex);
    entry.second->DropQueued();
  }
}

void RecordingsDrive::ProgramEnds() {
  std::lock_guard<std::mutex> lock(_shared->mutex);
  if (_shared->ending) return;
  _shared->endingDeadline = _shared->settings.clock->Now() + _shared->settings.endingBound;
  _shared->ending = true;
  // Every waiter looks again, with the end's shorter patience.
  for (auto& entry : _shared->drives) {
    std::lock_guard<std::mutex> driveLock(entry.second->mutex);
    ++entry.second->giveUpLooks;
    entry.second->changed.notify_all();
  }
}

void RecordingsDrive::SetForbiddenThread(std::thread::id id) {
  std::lock_guard<std::mutex> lock(_shared->forbiddenMutex);
  _shared->forbidden = id;
}

bool RecordingsDrive::OnForbiddenThread() const {
  std::lock_guard<std::mutex> lock(_shared->forbiddenMutex);
  return _shared->forbidden == std::this_thread::get_id();
}

void RecordingsDrive::ReportForbiddenCall(const std::string& what) const {
  TLOG(3) << "a call to the recordings' drive on the windows' thread: " << what;
  if (_shared->fatalOnForbidden) std::abort();
}

void RecordingsDrive::CheckThread(const char* what) const {
  if (OnForbiddenThread()) ReportForbiddenCall(what);
}

std::shared_ptr<RecordingsDrive::Drive> RecordingsDrive::DriveFor(const std::string& path) const {
  const std::string native = platform::fs::ToNativePath(path).value_or(path);
  std::string mount = _shared->settings.driveOf(native);
  // A drive the table does not know is told apart by its folder alone.
  if (mount.empty()) mount = native;
  std::lock_guard<std::mutex> lock(_shared->mutex);
  auto& drive = _shared->drives[mount];
  if (!drive) drive = std::make_shared<Drive>(mount, _shared->settings.clock);
  return drive;
}

bool RecordingsDrive::StartDriveThread(const std::shared_ptr<Drive>& drive) {
  if (drive->threadRunning) return true;
  drive->threadRunning = true;
  try {
    // The thread owns the drive's state: it may return from a call long
    // after every asker and the owner are gone.
    std::thread([drive, shared = _shared] {
      platform::thread::SetCurrentThreadName("recordings drive");
      std::unique_lock<std::mutex> threadLock(drive->mutex);
      while (!drive->queue.empty()) {
        auto next = drive->queue.front();
        drive->queue.pop_front();
        next->state = Job::State::kRunning;
        drive->running = next;
        drive->lastProgress = drive->clock->Now();
        threadLock.unlock();
        next->call();
        // What it holds goes with it, here and unlocked: it may be an open
        // file, whose close waits for the drive.
        next->call = nullptr;
        threadLock.lock();
        drive->running.reset();
        drive->lastProgress = drive->clock->Now();
        if (drive->silent) {
          drive->silent = false;
          TLOG(1) << "the recordings' drive answers again: " << next->what
                  << " | drive:" << drive->mount;
        }
        if (next->state == Job::State::kRunning) next->state = Job::State::kDone;
        drive->changed.notify_all();
      }
      drive->threadRunning = false;
    }).detach();
  } catch (const std::system_error& error) {
    drive->threadRunning = false;
    TLOG(3) << "no thread for the recordings' drive | error:" << error.what();
    return false;
  }
  return true;
}

RecordingsDrive::Outcome RecordingsDrive::CallErased(const std::string& path, const char* what,
                                                     std::function<void()> call,
                                                     const std::function<bool()>& giveUp) {
  CheckThread(what);
  if (_shared->givenUpAll) return Outcome::kGivenUp;
  const auto drive = DriveFor(path);
  auto job = std::make_shared<Job>();
  job->call = std::move(call);
  job->what = what;

  std::unique_lock<std::mutex> lock(drive->mutex);
  if (drive->silent) {
    LookForDeviceWork(*drive, _shared->settings);
    if (drive->silent && drive->silentOnOthersWork && !drive->running &&
        _shared->settings.clock->Now() - drive->silentSince >= _shared->settings.silentAfter) {
      drive->silent = false;
      TLOG(1) << "the recordings' drive is asked again a bound after it showed no progress for "
                 "someone else's work: "
              << what << " | drive:" << drive->mount;
    }
    if (drive->silent) return Outcome::kSilent;
  }
  platform::clock::Clock& clock = *_shared->settings.clock;
  // An idle drive owes nothing: its time starts with this call.
  if (!drive->running && drive->queue.empty()) drive->lastProgress = clock.Now();
  drive->queue.push_back(job);
  if (!StartDriveThread(drive)) {
    drive->queue.pop_back();
    TLOG(3) << "no thread for a call to the recordings' drive: " << what;
    // Told as a drive that does not answer: the user hears of it, which a
    // given-up call (the program's end) would keep quiet.
    return Outcome::kSilent;
  }

  const auto step = _shared->settings.progressLook;
  std::uint64_t giveUpLooks = drive->giveUpLooks;
  while (true) {
    if (job->state == Job::State::kDone) return Outcome::kAnswered;
    if (job->state == Job::State::kDropped) return _shared->givenUpAll ? Outcome::kGivenUp
                                                                       : Outcome::kSilent;
    bool stop = _shared->givenUpAll;
    if (!stop && (giveUp || _shared->ending)) {
      lock.unlock();
      stop = _shared->PastTheEnd() || (giveUp && giveUp());
      lock.lock();
    }
    if (job->state == Job::State::kDone) return Outcome::kAnswered;
    if (stop) {
      if (job->state == Job::State::kQueued) {
        job->state = Job::State::kDropped;
        for (auto it = drive->queue.begin(); it != drive->queue.end(); ++it) {
          if (*it == job) {
            drive->queue.erase(it);
            break;
          }
        }
      } else if (job->state == Job::State::kRunning) {
        job->state = Job::State::kDropped;  // what it returns is not looked at
      }
      return Outcome::kGivenUp;
    }
    LookForDeviceWork(*drive, _shared->settings);
    const auto silentAfter = _shared->SilentAfter();
    if (clock.Now() - drive->lastProgress >= silentAfter) {
      drive->silent = true;
      drive->silentOnOthersWork = false;
      TLOG(2) << "the recordings' drive does not answer: " << job->what << " | drive:"
              << drive->mount << " | waiting:" << (drive->running ? drive->running->what : "");
      if (drive->running) drive->running->state = Job::State::kDropped;
      drive->DropQueued();
      return Outcome::kSilent;
    }
    const auto until = std::min(clock.Now() + step, drive->lastProgress + silentAfter);
    clock.WaitUntil(lock, drive->changed, until, [&] {
      return job->state == Job::State::kDone || job->state == Job::State::kDropped ||
             _shared->givenUpAll || drive->giveUpLooks != giveUpLooks;
    });
    giveUpLooks = drive->giveUpLooks;
  }
}

RecordingsDrive::Outcome RecordingsDrive::WaitWhileWorking(const std::string& path,
                                                           const char* what,
                                                           const std::function<bool()>& done,
                                                           const std::function<bool()>& giveUp) {
  CheckThread(what);
  const auto drive = DriveFor(path);
  platform::clock::Clock& clock = *_shared->settings.clock;
  std::unique_lock<std::mutex> lock(drive->mutex);
  // Someone else's work starts now: what came before is not its to answer.
  if (!drive->running) drive->lastProgress = clock.Now();
  while (true) {
    lock.unlock();
    const bool finished = done();
    // Someone else's work is not the program's end to wait for.
    const bool stop =
        !finished && (_shared->givenUpAll || _shared->ending || (giveUp && giveUp()));
    lock.lock();
    if (finished) return Outcome::kAnswered;
    if (stop) return Outcome::kGivenUp;
    LookForDeviceWork(*drive, _shared->settings);
    if (drive->silent) return Outcome::kSilent;
    if (clock.Now() - drive->lastProgress >= _shared->settings.silentAfter) {
      // The calls that follow at once (the save's clean-up) are answered
      // without a wait of their own; a later one asks the drive again.
      drive->silent = true;
      drive->silentOnOthersWork = !drive->running;
      drive->silentSince = clock.Now();
      TLOG(2) << "the recordings' drive shows no progress for someone else's work: " << what
              << " | drive:" << drive->mount;
      drive->DropQueued();
      return Outcome::kSilent;
    }
    const auto until =
        std::min(clock.Now() + _shared->settings.progressLook,
                 drive->lastProgress + _shared->settings.silentAfter);
    clock.WaitUntil(lock, drive->changed, until,
                    [&] { return _shared->givenUpAll.load() || _shared->ending.load(); });
  }
}

void RecordingsDrive::NoteProgress(const std::string& path) {
  const auto drive = DriveFor(path);
  std::lock_guard<std::mutex> lock(drive->mutex);
  drive->lastProgress = _shared->settings.clock->Now();
  if (drive->silent && !drive->running) {
    drive->silent = false;
    TLOG(1) << "the recordings' drive works again | drive:" << drive->mount;
  }
}

bool RecordingsDrive::IsSilent(const std::string& path) const {
  const auto drive = DriveFor(path);
  std::lock_guard<std::mutex> lock(drive->mutex);
  if (drive->silent) LookForDeviceWork(*drive, _shared->settings);
  return drive->silent;
}

void RecordingsDrive::AskGiveUpsNow(const std::string& path) {
  const auto drive = DriveFor(path);
  std::lock_guard<std::mutex> lock(drive->mutex);
  ++drive->giveUpLooks;
  drive->changed.notify_all();
}

void RecordingsDrive::LetGoOnTheDrive(const std::string& path, std::shared_ptr<void> what) {
  if (!what) return;
  const auto drive = DriveFor(path);
  auto job = std::make_shared<Job>();
  job->what = "let go";
  job->keep = true;
  job->call = [held = std::move(what)]() mutable { held.reset(); };
  std::lock_guard<std::mutex> lock(drive->mutex);
  drive->queue.push_back(job);
  if (!StartDriveThread(drive)) drive->queue.pop_back();
}
