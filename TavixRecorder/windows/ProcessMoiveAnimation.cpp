/*
 * Builds the saving window in code and places it at the bottom-right of the default screen. Hub
 * messages from Start's subscriptions pass through queued signals to slots that show or hide the
 * window on the widget's thread. A 75 ms timer started in the constructor steps the spinner
 * through loading01 to loading06, whether the window is shown or not. The event filter blocks the
 * controls while the window is in sight and frees them when it hides. closeEvent refuses a window
 * manager's close, so only the close message hides the window.
 */
#include "windows/ProcessMoiveAnimation.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>

#include "hub/MvpType.h"
#include "platform/log/logging.h"
#include "platform/ui/screen.h"
#include "windows/FloatingWindow.h"
#include "windows/WindowArtwork.h"
#include "windows/WindowPlacement.h"

// Starts at the first picture. The count is static, so every instance advances the same value.
int ProcessMoiveAnimation::animationFrame = 1;

ProcessMoiveAnimation::ProcessMoiveAnimation(std::shared_ptr<MvpManager> mvpManager)
    : QWidget(nullptr), _mvpManager(std::move(mvpManager)) {
  LoadWindowArtwork();
  SetupForm();
  // MakeFloatingWindow fixes the size set by SetupForm's resize, so the form must be built first.
  MakeFloatingWindow(this);
  PlaceWindow();

  connect(&_animationTimer, &QTimer::timeout, this, &ProcessMoiveAnimation::RunAnimation);
  // Runs from construction onward, hidden or not: six pictures at 75 ms each make one turn every
  // 450 ms.
  _animationTimer.start(75);

  // Queued, because the hub may call from another thread; the slots then run on the widget's
  // thread.
  connect(this, &ProcessMoiveAnimation::signal_ShowProcessMoiveAnimation, this,
          &ProcessMoiveAnimation::slot_ShowProcessMoiveAnimation, Qt::QueuedConnection);
  connect(this, &ProcessMoiveAnimation::signal_CloseProcessMoiveAnimation, this,
          &ProcessMoiveAnimation::slot_CloseProcessMoiveAnimation, Qt::QueuedConnection);

  installEventFilter(this);
}

ProcessMoiveAnimation::~ProcessMoiveAnimation() {
  _lifetime.End();
  removeEventFilter(this);
}

void ProcessMoiveAnimation::SetupForm() {
  setObjectName(QStringLiteral("ProcessMoiveAnimation"));
  setWindowTitle(QStringLiteral("ProcessMoiveAnimation"));
  resize(560, 300);

  ui.label_titlepic = new QLabel(this);
  ui.label_titlepic->setObjectName(QStringLiteral("label_titlepic"));
  ui.label_titlepic->setGeometry(0, 0, 560, 60);
  ui.label_titlepic->setStyleSheet(
      QStringLiteral("border-image:url(:/PicResources/ProcessMoiveAnimation/bg_title.png)"));

  ui.widget_central = new QWidget(this);
  ui.widget_central->setObjectName(QStringLiteral("widget_central"));
  ui.widget_central->setGeometry(0, 60, 560, 180);
  ui.widget_central->setStyleSheet(QStringLiteral(
      "#widget_central{background:transparent;"
      "border-image:url(:/PicResources/ProcessMoiveAnimation/bg_body.png);}"));

  ui.label_animation = new QLabel(ui.widget_central);
  ui.label_animation->setObjectName(QStringLiteral("label_animation"));
  ui.label_animation->setGeometry(240, 0, 80, 80);
  ui.label_animation->setStyleSheet(QStringLiteral(
      "QLabel#label_animation{border-image:url(:/PicResources/ProcessMoiveAnimation/loading01.png);}"));

  ui.label_tips = new QLabel(ui.widget_central);
  ui.label_tips->setObjectName(QStringLiteral("label_tips"));
  ui.label_tips->setGeometry(130, 99, 300, 30);
  ui.label_tips->setStyleSheet(QStringLiteral("font-size:24px;color:#4E5156;"));
  ui.label_tips->setAlignment(Qt::AlignCenter);
  ui.label_tips->setText(QStringLiteral("正在保存录制内容，请稍后"));

  ui.widget_bottom = new QWidget(this);
  ui.widget_bottom->setObjectName(QStringLiteral("widget_bottom"));
  ui.widget_bottom->setGeometry(0, 240, 560, 60);
  ui.widget_bottom->setStyleSheet(QStringLiteral(
      "#widget_bottom{background:transparent;"
      "border-image:url(:/PicResources/ProcessMoiveAnimation/bg_btn.png);}"));
}

void ProcessMoiveAnimation::PlaceWindow() {
  // Placed by the full 560×300 size against the default screen's geometry, which is read afresh on
  // each call.
  move(BottomRightCorner(platform::ui::DefaultScreenGeometry(), size()));
}

void ProcessMoiveAnimation::Start() {
  auto presenter = _mvpManager->_presenter;
  // Both callbacks are wrapped in _lifetime, which the destructor ends first. Their payloads are
  // never looked at.
  presenter->Subscribe(Model_View_CloseAnimation, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPCloseAnimation(std::move(value));
                       }));
  presenter->Subscribe(Model_View_ShowAnimation, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPShowAnimation(std::move(value));
                       }));
  TLOG(1) << "连接ProcessMoiveAnimation.";
}

void ProcessMoiveAnimation::OnMVPShowAnimation(mvp::any) {
  Q_EMIT signal_ShowProcessMoiveAnimation();
}

void ProcessMoiveAnimation::OnMVPCloseAnimation(mvp::any) {
  Q_EMIT signal_CloseProcessMoiveAnimation();
}

void ProcessMoiveAnimation::RunAnimation() {
  // Shows picture animationFrame, then advances it; 6 steps to 7 and wraps to 1, so the file is
  // always loading01.png to loading06.png.
  ui.label_animation->setStyleSheet(
      QStringLiteral("QLabel#label_animation{border-image:url(:/PicResources/"
                     "ProcessMoiveAnimation/loading0%1.png);}")
          .arg(animationFrame));
  if (++animationFrame == 7) animationFrame = 1;
}

void ProcessMoiveAnimation::slot_ShowProcessMoiveAnimation() {
  // Placed again on every showing, so the screen geometry is the current one rather than the one
  // at construction.
  PlaceWindow();
  show();
  TLOG(1) << "Show Process Moive Animation Window";
}

void ProcessMoiveAnimation::slot_CloseProcessMoiveAnimation() {
  hide();
  TLOG(1) << "Close Process Moive Animation Window";
}

void ProcessMoiveAnimation::closeEvent(QCloseEvent* event) {
  // Hidden by hand, it would let start requests in while the file is saved.
  RefuseCloseRequest(this, event, "a recording is being saved");
}

bool ProcessMoiveAnimation::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    if (event->type() == QEvent::Show) {
      // Showing blocks the controls and hiding frees them, so the block lasts exactly as long as
      // the window is in sight. Unlike the chooser, keys are passed on.
      _mvpManager->_presenter->AsyncEmit(View_ViewModel_ControlMsg, DisableControl);
    } else if (event->type() == QEvent::Hide) {
      _mvpManager->_presenter->AsyncEmit(View_ViewModel_ControlMsg, EnableControl);
    }
  }
  return QWidget::eventFilter(watched, event);
}
