/*
 * Runs a drive call on a detached thread and waits for it in slices of at most 100 ms, so that the
 * caller's giveUp is asked between slices. The thread and the waiter share one CallState through a
 * shared pointer, so whichever of them ends last frees it, and a call left running still has
 * somewhere to write its result. A thread the system refuses to start counts as a failed call,
 * with the refusal's reason.
 */
#include "platform/fs/drive_call.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread/thread_name.h"

namespace platform::fs {
namespace {

// What the call leaves for the waiter, shared so that a call left behind
// still has somewhere to put it.
struct CallState {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool succeeded = false;
  std::error_code error;
};

constexpr std::chrono::milliseconds kGiveUpLook{100};

}  // namespace

DriveCallResult CallDriveWithin(std::function<bool(std::error_code* error)> call,
                                std::chrono::milliseconds limit,
                                const std::function<bool()>& giveUp, std::error_code* error) {
  auto state = std::make_shared<CallState>();
  try {
    // The thread holds its own copy of state and the moved call. It sets done under the mutex
    // before notifying, so the waiter cannot miss the end between its look at done and its wait.
    std::thread([state, call = std::move(call)] {
      platform::thread::SetCurrentThreadName("drive call");
      std::error_code callError;
      const bool succeeded = call(&callError);
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->succeeded = succeeded;
      state->error = callError;
      state->ended.notify_all();
    }).detach();
  } catch (const std::system_error& refused) {
    if (error != nullptr) *error = refused.code();
    return DriveCallResult::kFailed;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(state->mutex);
  while (!state->done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return DriveCallResult::kNotAnswering;
    if (giveUp && giveUp()) return DriveCallResult::kGivenUp;
    // 250 ms left gives a 100 ms slice and 30 ms left gives 30 ms, so a wait never runs past the
    // deadline; a wake with done still false just loops.
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kGiveUpLook);
    state->ended.wait_for(lock, slice);
  }
  if (state->succeeded) return DriveCallResult::kDone;
  if (error != nullptr) *error = state->error;
  return DriveCallResult::kFailed;
}

const char* DriveCallResultName(DriveCallResult result) {
  switch (result) {
    case DriveCallResult::kDone:
      return "done";
    case DriveCallResult::kFailed:
      return "failed";
    case DriveCallResult::kNotAnswering:
      return "not answering";
    case DriveCallResult::kGivenUp:
      return "given up";
  }
  return "unknown";
}

}  // namespace platform::fs
