/*
 * Turns second launches into start requests and passes each one through the free-to-start gate and
 * a pending time stamp. Both the gate and the stamp live in shared objects that the hub lambdas
 * capture by value. A control message updates the gate, and a DisableControl message also clears
 * the stamp. The tray icon message, subscribed in FollowStartRequests, clears it too.
 * RequestStartRecord reads the gate, then, under the stamp's mutex, either folds the request into
 * a recent one or starts a new one and emits two asynchronous hub messages.
 */
#include "app/SecondLaunchHandler.h"

#include <mutex>
#include <optional>

#include "platform/log/logging.h"

struct SecondLaunchHandler::PendingRequest {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> since;
};

// An empty Clock is replaced by one that reads steady_clock::now, so clock_ is always callable.
SecondLaunchHandler::SecondLaunchHandler(std::shared_ptr<MvpManager> mvpManager, Clock clock)
    : mvpManager_(std::move(mvpManager)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      freeToStart_(std::make_shared<FreeToStartGate>()),
      pending_(std::make_shared<PendingRequest>()) {}

namespace {

void ApplyControl(FreeToStartGate& gate, SecondLaunchHandler::PendingRequest& pending,
                  const mvp::any& value);

}  // namespace

void SecondLaunchHandler::Start() {
  auto gate = freeToStart_;
  auto pending = pending_;
  // The lambda captures the shared gate and stamp, not this, so it stays valid if the handler is
  // destroyed first.
  mvpManager_->_presenter->Subscribe(View_ViewModel_ControlMsg, [gate, pending](mvp::any value) {
    ApplyControl(*gate, *pending, value);
  });
}

void SecondLaunchHandler::FollowStartRequests() {
  auto pending = pending_;
  mvpManager_->_presenter->Subscribe(Model_View_ShowTrayIconMsg, [pending](mvp::any) {
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->since.reset();
  });
}

void SecondLaunchHandler::HandleControlMsg(const mvp::any& value) {
  ApplyControl(*freeToStart_, *pending_, value);
}

namespace {

void ApplyControl(FreeToStartGate& gate, SecondLaunchHandler::PendingRequest& pending,
                  const mvp::any& value) {
  gate.Apply(value);
  // A window on screen is the answer: from now on the gate decides.
  if (mvp::holds<HidControlMsg>(value) && mvp::any_cast<HidControlMsg>(value) == DisableControl) {
    std::lock_guard<std::mutex> lock(pending.mutex);
    pending.since.reset();
  }
}

}  // namespace

void SecondLaunchHandler::HandleSecondLaunchEvent() { RequestStartRecord(); }

void SecondLaunchHandler::HandleSecondLaunchMessage(const QString& /*message*/) {
  RequestStartRecord();
}

void SecondLaunchHandler::RequestStartRecord() {
  // A busy gate returns before the lock and leaves the stamp untouched.
  const bool free = freeToStart_->IsFree();
  bool joinsPending = false;
  if (free) {
    const auto now = clock_();
    std::lock_guard<std::mutex> lock(pending_->mutex);
    // With kAnswerBound at 5 s, a request at t=0 sets the stamp. One at t=3 s joins it and is
    // dropped. One at t=6 s finds the stamp stale, resets it to 6 s and emits again.
    joinsPending = pending_->since && now - *pending_->since < kAnswerBound;
    if (!joinsPending) pending_->since = now;
  }
  if (!free || joinsPending) {
    // Which of the two held it back, for whoever reads the log.
    if (joinsPending) TLOG(1) << "A start request made just before waits for its answer";
    TLOG(1) << "已经在录制流程，不需要启动录制";
    return;
  }
  TLOG(1) << "多进程启动方式开始录制";
  mvpManager_->_presenter->AsyncEmit(ViewModel_Model_RequestStartRecord,
                                     mvp::any(std::nullptr_t{}));
  mvpManager_->_presenter->AsyncEmit(ViewModel_Model_ReportRecorderStart,
                                     mvp::any(PhysicalTray));
}
