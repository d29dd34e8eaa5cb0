// The recording timer: the elapsed time ("mm:ss", in red) and a stop button
// in a small frameless window just above the taskbar at the right edge. It
// stops the recording from its button or at the one-hour limit, reports the
// recording's duration, and the user may drag it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "hub/MvpManager.h"
#include "windows/ViewLifetime.h"

class QCloseEvent;
class QLabel;
class QMouseEvent;
class QPushButton;

class RecordingTimer : public QWidget {
  Q_OBJECT

 public:
  // Milliseconds of a monotonic clock.
  using Clock = std::function<std::int64_t()>;

  explicit RecordingTimer(std::shared_ptr<MvpManager> mvpManager, QWidget* parent = nullptr);
  ~RecordingTimer() override;

  void Start();
  void InitWindowRect();

  void OnMVPStartRecordingTimer(mvp::any value);
  void OnMVPStopRecordingTimer(mvp::any value);

  // The recording limit (one hour) and the clock the duration is read from;
  // tests shorten the one and drive the other.
  void SetRecordingLimit(std::chrono::milliseconds limit) { _limit = limit; }
  void SetClock(Clock clock) { _clock = std::move(clock); }

 Q_SIGNALS:
  void signal_StartTimer();
  void signal_StopTimer();

 public Q_SLOTS:
  void slot_UpdateTime();
  void slot_StartTimer();
  void slot_StopTimer();
  void slot_OnPushbuttonFunction();
  void slot_On1HourTimeout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  struct Form {
    QWidget* widget = nullptr;
    QPushButton* pushButton_function = nullptr;
    QLabel* label_time = nullptr;
  };

  void SetupForm();
  // Whole seconds since the start; frozen once the clock has stopped.
  std::int32_t ElapsedSeconds() const;
  void ShowElapsed(std::int32_t seconds);
  void RequestStop(const char* reason);

  Form ui;
  std::shared_ptr<MvpManager> _mvpManager;
  QTimer _secondTimer;
  QTimer _hourTimer;
  bool _dragging = false;
  QPoint _dragOffset;

  Clock _clock;
  std::chrono::milliseconds _limit{std::chrono::hours(1)};
  std::int64_t _startedAt = 0;
  // The duration in whole seconds once the clock has stopped.
  std::int32_t _stoppedSeconds = 0;
  bool _running = false;
  ViewLifetime _lifetime;
};
