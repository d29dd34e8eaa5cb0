// The saving animation: a spinning picture and "正在保存录制内容，请稍后" at
// the bottom-right of the screen while a recording is converted. Shown and
// closed by the conversion through the hub.
#pragma once

#include <memory>

#include <QTimer>
#include <QWidget>

#include "hub/MvpManager.h"
#include "windows/ViewLifetime.h"

class QCloseEvent;
class QEvent;
class QLabel;

class ProcessMoiveAnimation : public QWidget {
  Q_OBJECT

 public:
  explicit ProcessMoiveAnimation(std::shared_ptr<MvpManager> mvpManager);
  ~ProcessMoiveAnimation() override;

  void Start();

  void OnMVPShowAnimation(mvp::any value);
  void OnMVPCloseAnimation(mvp::any value);

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  // The number of the next picture, 1 to 6, shared by every instance.
  static int animationFrame;

 Q_SIGNALS:
  void signal_ShowProcessMoiveAnimation();
  void signal_CloseProcessMoiveAnimation();

 public Q_SLOTS:
  void RunAnimation();
  void slot_ShowProcessMoiveAnimation();
  void slot_CloseProcessMoiveAnimation();

 private:
  struct Form {
    QLabel* label_titlepic = nullptr;
    QWidget* widget_central = nullptr;
    QLabel* label_animation = nullptr;
    QLabel* label_tips = nullptr;
    QWidget* widget_bottom = nullptr;
  };

  void SetupForm();
  void PlaceWindow();

  Form ui;
  QTimer _animationTimer;
  std::shared_ptr<MvpManager> _mvpManager;
  ViewLifetime _lifetime;
};
