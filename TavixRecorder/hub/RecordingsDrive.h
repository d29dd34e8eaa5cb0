// The one owner of every call that reaches a recordings' drive: a look, the
// free space, a file made, written, synced, closed, renamed or removed, a
// folder listed. A drive that stops answering (a stopped FUSE program, a
// USB disk in error recovery) holds a thread inside its call for as long as
// it is away, and no such thread can be called back; so no one but the
// owner's own thread for that drive ever makes the call, and whoever asks
// for it waits only while the drive shows progress.
//
// Slow is not silent: the drive shows progress while its calls return or
// its device reads or writes (the sectors the kernel counts for it), or
// while someone notes work it does (the converter writing to it). A drive
// that has shown none for `silentAfter` while a call waits does not
// answer: that call and every one queued behind it are answered kSilent and
// never made; calls asked of it later are answered kSilent at once, until
// the call it holds returns (the drive is back).
//
// Calls to one drive are made one after the other, in the order asked, so
// a late answer never lets a later call overtake an earlier one; drives
// (mount points) are independent of each other.
//
// Never from the windows' thread: SetForbiddenThread names it, and a call
// asked from it is logged as a fault (and ends a test build at once).
//
//   auto answer = RecordingsDrive::Instance().Call<bool>(
//       folder, "trial file", [folder] { return TakeTrialFile(folder); });
//   if (answer.outcome == RecordingsDrive::Outcome::kSilent) ...  // tell the user
//   else if (answer) use(*answer.value);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock/clock.h"

class RecordingsDrive {
 public:
  enum class Outcome {
    // The call returned; its value is the answer's.
    kAnswered,
    // The drive showed no progress for silentAfter while this call waited
    // (or it had already stopped answering): the call was never made, or
    // its thread is left inside it and what it returns is dropped.
    kSilent,
    // The asker stopped waiting (its giveUp said so, or the program ends):
    // a call not yet made is never made; one under way ends on its own and
    // what it returns is dropped.
    kGivenUp,
  };

  template <class T>
  struct Answer {
    Outcome outcome = Outcome::kGivenUp;
    std::optional<T> value;  // only with kAnswered
    explicit operator bool() const { return outcome == Outcome::kAnswered; }
  };

  struct Settings {
    std::chrono::milliseconds silentAfter{20000};
    // Must outlive the owner and the threads it leaves behind.
    platform::clock::Clock* clock = &platform::clock::SteadyClock();
    // How often a waiter looks for progress (device work, giveUp, done).
    std::chrono::milliseconds progressLook{250};
    // The work done so far by the device that holds a native folder
    // (sectors read and written); nothing when it cannot be told. Empty:
    // the platform's reading of the kernel's counts.
    std::function<std::optional<std::uint64_t>(const std::string& nativeFolder)> deviceWork;
    // The drive (mount point) that holds a native path. Empty: the
    // platform's reading of the mount table, which never touches a drive.
    std::function<std::string(const std::string& nativePath)> driveOf;
    // Once the program ends: a drive that shows no progress for this long
    // does not answer, and no wait lasts past endingBound.
    std::chrono::milliseconds endingSilentAfter{1000};
    std::chrono::milliseconds endingBound{7000};
  };

  // The program's one owner.
  static RecordingsDrive& Instance();

  RecordingsDrive();
  explicit RecordingsDrive(Settings settings);
  // Gives up every wait; never waits for a drive.
  ~RecordingsDrive();
  RecordingsDrive(const RecordingsDrive&) = delete;
  RecordingsDrive& operator=(const RecordingsDrive&) = delete;

  // Makes `call` on the thread of the drive that holds `path` (Windows or
  // native form), after the calls asked of that drive before it, and waits
  // for its answer while the drive shows progress and `giveUp` (asked every
  // progressLook) does not say to stop. `call` must own or share what it
  // uses: it may run after the asker stopped waiting. `what` names it in
  // the log.
  template <class T>
  Answer<T> Call(const std::string& path, const char* what, std::function<T()> call,
                 const std::function<bool()>& giveUp = {}) {
    auto result = std::make_shared<std::optional<T>>();
    const Outcome outcome = CallErased(
        path, what, [result, call = std::move(call)] { *result = call(); }, giveUp);
    Answer<T> answer;
    answer.outcome = outcome;
    if (outcome == Outcome::kAnswered) answer.value = std::move(*result);
    return answer;
  }

  // Waits until `done` while the drive that holds `path` shows progress, for
  // work made on it by someone else (the converter writing its file):
  // kAnswered once done, kSilent, or kGivenUp. `done` and `giveUp` are asked
  // every progressLook.
  Outcome WaitWhileWorking(const std::string& path, const char* what,
                           const std::function<bool()>& done,
                           const std::function<bool()>& giveUp = {});

  // Work of the drive that holds `path` that the owner did not make itself
  // (bytes the converter wrote to it): counts as its progress.
  void NoteProgress(const std::string& path);

  // True while the drive that holds `path` holds a call it did not answer.
  bool IsSilent(const std::string& path) const;

  // Those waiting for the drive that holds `path` ask their giveUp now
  // rather than at their next look: one of them has just decided to stop.
  void AskGiveUpsNow(const std::string& path);

  // `what` (an open file of that drive) is let go on the drive's own
  // thread, after the calls asked of it before, the held one included:
  // letting it go may wait for the drive as a close does. Never dropped,
  // also while the drive does not answer.
  void LetGoOnTheDrive(const std::string& path, std::shared_ptr<void> what);
  template <class T>
  void LetGoOnTheDrive(const std::string& path, std::shared_ptr<const T> what) {
    LetGoOnTheDrive(path, std::shared_ptr<void>(std::const_pointer_cast<T>(std::move(what))));
  }

  // The program ends: calls to drives that answer are still made (the
  // recording's last bytes), but a drive that shows no progress for
  // endingSilentAfter does not answer, work made by someone else is not
  // waited for, and every wait ends with kGivenUp at endingBound.
  void ProgramEnds();

  // Every wait ends now with kGivenUp, and no call is made any more.
  void GiveUpAll();

  // The windows' thread, which must never make a call to a drive.
  void SetForbiddenThread(std::thread::id id);
  bool OnForbiddenThread() const;
  // A call to a drive made on the forbidden thread, by whatever way: logged
  // as a fault (and the end of a test build).
  void ReportForbiddenCall(const std::string& what) const;

 private:
  struct Drive;
  struct Job;
  struct Shared;

  Outcome CallErased(const std::string& path, const char* what, std::function<void()> call,
                     const std::function<bool()>& giveUp);
  std::shared_ptr<Drive> DriveFor(const std::string& path) const;
  // Under the drive's mutex: its thread runs (started when it did not);
  // false when no thread can be had.
  bool StartDriveThread(const std::shared_ptr<Drive>& drive);
  void CheckThread(const char* what) const;

  std::shared_ptr<Shared> _shared;
};
