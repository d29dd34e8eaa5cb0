#include "app/SecondLaunchHandler.h"

#include "platform/log/logging.h"

SecondLaunchHandler::SecondLaunchHandler(std::shared_ptr<MvpManager> mvpManager)
    : mvpManager_(std::move(mvpManager)), freeToStart_(std::make_shared<FreeToStartGate>()) {}

void SecondLaunchHandler::Start() {
  auto gate = freeToStart_;
  mvpManager_->_presenter->Subscribe(View_ViewModel_ControlMsg,
                                     [gate](mvp::any value) { gate->Apply(value); });
}

void SecondLaunchHandler::HandleControlMsg(const mvp::any& value) { freeToStart_->Apply(value); }

void SecondLaunchHandler::HandleSecondLaunchEvent() { RequestStartRecord(); }

void SecondLaunchHandler::HandleSecondLaunchMessage(const QString& /*message*/) {
  RequestStartRecord();
}

void SecondLaunchHandler::RequestStartRecord() {
  if (!freeToStart_->IsFree()) {
    TLOG(1) << "已经在录制流程，不需要启动录制";
    return;
  }
  TLOG(1) << "多进程启动方式开始录制";
  mvpManager_->_presenter->AsyncEmit(ViewModel_Model_RequestStartRecord,
                                     mvp::any(std::nullptr_t{}));
  mvpManager_->_presenter->AsyncEmit(ViewModel_Model_ReportRecorderStart,
                                     mvp::any(PhysicalTray));
}
