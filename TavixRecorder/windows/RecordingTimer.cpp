/*
 * Shows the running recording time in a small draggable window above the task bar, and ends a
 * recording by its button or by a single-shot limit timer. Start hands the window's native handle
 * to the hub and subscribes; the start and stop messages reach slot_StartTimer and slot_StopTimer
 * through signals. Time is read from the steady clock, not counted from ticks: _startedAt,
 * _running and _stoppedSeconds give ElapsedSeconds, and the once-a-second timer only redraws.
 * Every stop passes through slot_StopTimer, which freezes the time and reports the duration; the
 * button and the limit then also ask for the stop.
 */
#include "windows/RecordingTimer.h"

#include <optional>

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "hub/MvpType.h"
#include "platform/log/logging.h"
#include "platform/ui/screen.h"
#include "windows/FloatingWindow.h"
#include "windows/WindowArtwork.h"
#include "windows/WindowPlacement.h"

namespace {

// Milliseconds of the steady clock, which system time changes do not affect; only differences
// between two readings are meaningful.
std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RecordingTimer::RecordingTimer(std::shared_ptr<MvpManager> mvpManager, QWidget* parent)
    : QWidget(parent), _mvpManager(std::move(mvpManager)), _clock(SteadyMilliseconds) {
  LoadWindowArtwork();
  SetupForm();
  MakeFloatingWindow(this);
  InitWindowRect();

  connect(ui.pushButton_function, &QPushButton::clicked, this,
          &RecordingTimer::slot_OnPushbuttonFunction);
  connect(&_secondTimer, &QTimer::timeout, this, &RecordingTimer::slot_UpdateTime);
  connect(&_hourTimer, &QTimer::timeout, this, &RecordingTimer::slot_On1HourTimeout);
  // Default connection: an emit from another thread is queued to the widget's thread, while one
  // from the widget's own thread runs at once.
  connect(this, &RecordingTimer::signal_StartTimer, this, &RecordingTimer::slot_StartTimer);
  connect(this, &RecordingTimer::signal_StopTimer, this, &RecordingTimer::slot_StopTimer);
}

RecordingTimer::~RecordingTimer() {
  _lifetime.End();
  _secondTimer.stop();
  _hourTimer.stop();
}

void RecordingTimer::SetupForm() {
  setObjectName(QStringLiteral("RecordingTimer"));
  setWindowTitle(QStringLiteral("RecordingTimer"));
  resize(240, 60);
  setStyleSheet(QString());

  ui.widget = new QWidget(this);
  ui.widget->setObjectName(QStringLiteral("widget"));
  ui.widget->setGeometry(0, 0, 240, 60);
  ui.widget->setStyleSheet(
      QStringLiteral("#widget{border-image:url(:/PicResources/RecordingTimer/time_bg.png);}"));

  ui.pushButton_function = new QPushButton(ui.widget);
  ui.pushButton_function->setObjectName(QStringLiteral("pushButton_function"));
  ui.pushButton_function->setGeometry(182, 2, 56, 56);
  ui.pushButton_function->setStyleSheet(QStringLiteral(
      "QPushButton{background:transparent;margin:0px;"
      "border-image:url(:/PicResources/RecordingTimer/btn_stop.png);"
      "font-family:MicrosoftYaHei,'WenQuanYi Micro Hei';font-size:20px;color:#4E5156;}"
      "QPushButton:pressed{border-image:url(:/PicResources/RecordingTimer/btn_stop_Pressed.png);}"));

  ui.label_time = new QLabel(ui.widget);
  ui.label_time->setObjectName(QStringLiteral("label_time"));
  ui.label_time->setGeometry(46, 6, 97, 47);
  ui.label_time->setStyleSheet(QStringLiteral(
      "background:transparent;font-family:MicrosoftYaHei,'WenQuanYi Micro Hei';font-size:36px;color:#F82D25;"));
  ui.label_time->setText(QStringLiteral("00:00"));
}

void RecordingTimer::InitWindowRect() {
  const QRect screen = platform::ui::DefaultScreenGeometry();
  // The task bar may not be found. AboveTaskbar then receives the empty optional, and the log line
  // is skipped.
  const std::optional<QRect> taskbar = platform::ui::FindTaskbarRect();
  if (taskbar) {
    TLOG(1) << "TaskBar Top:" << taskbar->top() << " | bottom:" << taskbar->top() + taskbar->height();
  }
  setGeometry(QRect(AboveTaskbar(screen, taskbar, size()), size()));
}

void RecordingTimer::Start() {
  // winId() gives the native handle, creating the native window if there is none yet. It is sent
  // before the subscriptions are made.
  _mvpManager->_presenter->Emit(View_Model_SetFilterWindow,
                                static_cast<NativeWindowHandle>(winId()));
  auto presenter = _mvpManager->_presenter;
  presenter->Subscribe(Model_View_StartRecordingTimer, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPStartRecordingTimer(std::move(value));
                       }));
  presenter->Subscribe(Model_View_StopRecordingTimer, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPStopRecordingTimer(std::move(value));
                       }));
}

void RecordingTimer::OnMVPStartRecordingTimer(mvp::any) { Q_EMIT signal_StartTimer(); }

void RecordingTimer::OnMVPStopRecordingTimer(mvp::any) { Q_EMIT signal_StopTimer(); }

std::int32_t RecordingTimer::ElapsedSeconds() const {
  // Stopped, it returns the frozen value. Running, it returns whole seconds since _startedAt,
  // rounded down: 61 999 ms gives 61.
  if (!_running) return _stoppedSeconds;
  return static_cast<std::int32_t>((_clock() - _startedAt) / 1000);
}

void RecordingTimer::ShowElapsed(std::int32_t seconds) {
  // Minutes go on past 59: the limit shows as 60:00.
  ui.label_time->setText(QStringLiteral("%1:%2")
                             .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void RecordingTimer::slot_StartTimer() {
  // Placement is computed afresh on each start, so a position the window was dragged to during the
  // previous recording is dropped.
  InitWindowRect();
  TLOG(1) << "开始录制计时器";
  ui.label_time->setText(tr("00:00"));
  _startedAt = _clock();
  _stoppedSeconds = 0;
  _running = true;
  _secondTimer.start(1000);
  _hourTimer.setSingleShot(true);
  // _limit is counted in milliseconds here; slot_On1HourTimeout divides the same count by 1000 to
  // get seconds.
  _hourTimer.start(static_cast<int>(_limit.count()));
  show();
}

void RecordingTimer::slot_UpdateTime() {
  // Ticks that arrive after a stop draw nothing.
  if (_running) ShowElapsed(ElapsedSeconds());
}

void RecordingTimer::slot_StopTimer() {
  hide();
  TLOG(1) << "停止录制计时器";
  _secondTimer.stop();
  // Freezes only if still running. After the limit timeout, the exact limit is already frozen and
  // is kept.
  if (_running) {
    _stoppedSeconds = ElapsedSeconds();
    _running = false;
    ShowElapsed(_stoppedSeconds);
  }
  Property_RecordTime duration;
  duration._recordTime = _stoppedSeconds;
  // Reports whatever _stoppedSeconds holds, also on a repeated call when the time is already
  // frozen.
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, duration);
  _hourTimer.stop();
}

void RecordingTimer::RequestStop(const char* reason) {
  // The stop request carries AskToSave and is sent asynchronously.
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_RequestStopRecord, AskToSave);
  TLOG(1) << reason << " | AsyncEmit:MvpType::ViewModel_Model_RequestStopRecord | argument:nullptr";
}

void RecordingTimer::slot_OnPushbuttonFunction() {
  // slot_StopTimer stops _secondTimer, so a second click, or a click after the limit, finds it
  // inactive and does nothing.
  if (!_secondTimer.isActive()) {
    TLOG(1) << "重复点击停止按钮.";
    return;
  }
  // Freezes the time and reports the duration first, then asks for the stop, then reports
  // UIController and ManualControl, in that order.
  slot_StopTimer();
  RequestStop("用户点击停止录制按钮.");
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, UIController);
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, ManualControl);
}

void RecordingTimer::slot_On1HourTimeout() {
  // The limit timer and the clock may disagree by a few milliseconds either
  // way; a recording stopped by the limit has lasted exactly the limit.
  if (_running) {
    // Freezing to _limit before slot_StopTimer makes its _running branch skip, so the reported
    // duration is exactly the limit.
    _stoppedSeconds = static_cast<std::int32_t>(_limit.count() / 1000);
    _running = false;
    ShowElapsed(_stoppedSeconds);
  }
  slot_StopTimer();
  RequestStop("超时1小时.");
  _mvpManager->_presenter->AsyncEmit(ViewModel_Model_ReportRecordingStop, SystemControl);
}

void RecordingTimer::closeEvent(QCloseEvent* event) {
  // The timer is the only sign on screen that a recording runs, and its
  // button the way to stop it.
  if (_running) {
    RefuseCloseRequest(this, event, "a recording runs");
    return;
  }
  QWidget::closeEvent(event);
}

void RecordingTimer::mousePressEvent(QMouseEvent* event) {
  // _dragOffset is the pointer's place inside the window, so the window follows the pointer
  // without jumping.
  _dragging = true;
  _dragOffset = event->globalPos() - pos();
  QWidget::mousePressEvent(event);
}

void RecordingTimer::mouseMoveEvent(QMouseEvent* event) {
  // Moves only while a button is held after a press in this window. The offset is read again from
  // the position after the move.
  if (_dragging && event->buttons() != Qt::NoButton) {
    move(event->globalPos() - _dragOffset);
    _dragOffset = event->globalPos() - pos();
  }
  QWidget::mouseMoveEvent(event);
}

void RecordingTimer::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }
