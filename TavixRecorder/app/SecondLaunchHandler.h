// main's own hub handler and the two ways a second launch reaches the
// running recorder (the named event and the single-application message).
// Either way the launch is a start request, obeyed only while no interactive
// window is shown.
#pragma once

#include <QString>
#include <memory>

#include "hub/FreeToStartGate.h"
#include "hub/MvpManager.h"

class SecondLaunchHandler {
 public:
  explicit SecondLaunchHandler(std::shared_ptr<MvpManager> mvpManager);

  // Subscribes HandleControlMsg; call before any component starts, so it is
  // the first handler of View_ViewModel_ControlMsg.
  void Start();

  void HandleControlMsg(const mvp::any& value);
  void HandleSecondLaunchEvent();
  void HandleSecondLaunchMessage(const QString& message);

  bool IsFreeToStart() const { return freeToStart_->IsFree(); }

 private:
  void RequestStartRecord();

  std::shared_ptr<MvpManager> mvpManager_;
  // Shared with the hub subscription, which may outlive this object.
  std::shared_ptr<FreeToStartGate> freeToStart_;
};
