// main's own hub handler and the two ways a second launch reaches the
// running recorder (the named event and the single-application message).
// Either way the launch is a start request, obeyed only while no interactive
// window is shown. A request stays pending until the recorder answers it, with
// a window or with a tray notice (kAnswerBound at most): launches made
// meanwhile, as several made at once, are the same request. The end of the
// request's handling is no answer: the window it asks for shows a moment later.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "hub/FreeToStartGate.h"
#include "hub/MvpManager.h"

class SecondLaunchHandler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // How long a request without an answering window stays pending (a
  // recording that runs answers with none).
  static constexpr std::chrono::seconds kAnswerBound{5};

  // clock: empty, the steady clock.
  explicit SecondLaunchHandler(std::shared_ptr<MvpManager> mvpManager, Clock clock = Clock());

  // Subscribes HandleControlMsg; call before any component starts, so it is
  // the first handler of View_ViewModel_ControlMsg.
  void Start();

  // Subscribes the answers that show no window: a request the recorder refuses
  // with a tray notice is answered by it.
  void FollowStartRequests();

  void HandleControlMsg(const mvp::any& value);
  void HandleSecondLaunchEvent();
  void HandleSecondLaunchMessage(const QString& message);

  bool IsFreeToStart() const { return freeToStart_->IsFree(); }

  struct PendingRequest;

 private:
  void RequestStartRecord();

  std::shared_ptr<MvpManager> mvpManager_;
  Clock clock_;
  // Shared with the hub subscription, which may outlive this object.
  std::shared_ptr<FreeToStartGate> freeToStart_;
  std::shared_ptr<PendingRequest> pending_;
};
