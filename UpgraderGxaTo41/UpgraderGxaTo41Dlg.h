// The notice at the bottom-right of the desktop's work area while the touch
// frame is upgraded. Hidden until the check finds the old release; then it
// shows the update's progress and result and closes itself.
#pragma once

#include <functional>

#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QTranslator>

class GaxUpdater;

class UpgraderGxaTo41Dlg : public QMainWindow {
  Q_OBJECT

 public:
  // exitProgram ends the program with its code (by default: leaves the event
  // loop with it); it runs at most once, from Close.
  explicit UpgraderGxaTo41Dlg(std::function<void(int)> exitProgram = {}, QWidget* parent = nullptr);

  // Starts watching the updater's statuses every 200 ms.
  void Watch(GaxUpdater* updater);

  QLabel* Content() const { return content_; }
  bool Closed() const { return closed_; }

 public slots:
  void UpdateUI();
  void Close();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ArmClose(int milliseconds);

  QTimer timer_;
  QTranslator translator_;
  GaxUpdater* updater_ = nullptr;
  QLabel* subject_ = nullptr;
  QLabel* content_ = nullptr;
  std::function<void(int)> exitProgram_;
  bool closed_ = false;
  bool closeArmed_ = false;
  bool resultCloseArmed_ = false;
};
