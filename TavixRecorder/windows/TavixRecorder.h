// The tip window: the recorder's dialogue with the user. A model sends a tip
// state (Model_View_ShowRecorderTipWindow); the window lays itself out for it
// at the bottom-right of the screen and turns each button click into hub
// messages. It also runs the 3-2-1 countdown before a recording, asks for a
// new recordings folder, opens the recordings folder and stops a recording by
// itself when the disk fills up.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QTimer>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "windows/ViewLifetime.h"

class QCloseEvent;
class QEvent;
class QLabel;
class QPushButton;
class QWidget;
enum class FolderNotStored;

namespace platform::ui {
class FolderPrompt;
}

class TavixRecorder : public QMainWindow {
  Q_OBJECT

 public:
  explicit TavixRecorder(std::shared_ptr<MvpManager> mvpManager);
  ~TavixRecorder() override;

  void Start();
  void OpenRecorderFolder();

  void OnMVPShowTavixRecorderTipWindow(mvp::any value);
  void OnMVPAskUserSaveDisk(mvp::any value);
  void OnMVPSetSavedShort(mvp::any value);

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  TavixRecorderTipsStates CurrentTipsState() const { return _tipsState.load(); }

 Q_SIGNALS:
  // The state travels with the signal: two states queued before the GUI
  // thread gets to them are each laid out in turn.
  void signal_ChangeTavixRecorderState(int state);
  void signal_AskUserSaveDisk();
  // Queued as the states are, so the note reaches the question it precedes.
  void signal_SetSavedShortNote(const QString& note);

 public Q_SLOTS:
  void slot_LeftButtonClick();
  void slot_RightButtonClick();
  void slot_MiddleButtonClick();
  void slot_IndependentButtonClick();
  void slot_ChangeTavixRecorderState(int state);
  void slot_AskUserSaveDisk();
  void slot_UpdateCountdown();
  void slot_SetSavedShortNote(const QString& note);

 private:
  struct Form {
    QWidget* centralWidget = nullptr;
    QLabel* label_titlepic = nullptr;
    QPushButton* pushButton_lefebutton = nullptr;
    QPushButton* pushButton_rightbutton = nullptr;
    QWidget* widget_bg = nullptr;
    QLabel* label_image = nullptr;
    QLabel* label_textline1 = nullptr;
    QLabel* label_textline2 = nullptr;
    QPushButton* pushButton_middlebutton = nullptr;
    QPushButton* pushButton_Independent = nullptr;
  };

  void SetupForm();
  void PlaceWindow();
  void LayOut(TavixRecorderTipsStates state);
  void StartCountdown();
  void OnAutoStopTimeout();
  void AsyncEmit(MvpType id, mvp::any value);
  void RequestStopDuringRecording(StopRecorderOptions option);
  void TellFolderNotKept(FolderNotStored why);
  // Whether the folder the user answered can hold the recordings: judged by
  // the drive's owner off the windows' thread, which goes on meanwhile. A
  // drive that does not answer cannot.
  static bool AnswerCanHoldRecordings(const std::wstring& folder);

  Form ui;
  std::shared_ptr<MvpManager> _mvpManager;
  std::atomic<TavixRecorderTipsStates> _tipsState{static_cast<TavixRecorderTipsStates>(0)};
  QTimer _countdownTimer;
  int _countdown = 0;
  std::unique_ptr<platform::ui::FolderPrompt> _saveDiskDialog;
  QTimer _autoStopTimer;
  bool _askingSaveDisk = false;
  bool _toldFolderNotKept = false;
  // The line the next save question adds: its recording was saved short.
  QString _savedShortNote;
  ViewLifetime _lifetime;
};
