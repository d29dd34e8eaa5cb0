// The microphone chooser: when a start request finds several microphones,
// it offers up to six of them as radio buttons at the bottom-right of the
// screen. A click on a row, or "继续" for the marked row, sends the choice
// and starts the tip window's countdown; "取消" drops the start. The last
// choice is remembered while the program runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QButtonGroup>
#include <QMetaType>
#include <QWidget>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "windows/ViewLifetime.h"

class QCloseEvent;
class QEvent;
class QLabel;
class QPushButton;
class QRadioButton;

// The list a hub message brings, handed to the GUI thread inside the queued
// signal so the thread never reads a list that a worker is replacing.
struct OfferedMicrophones {
  std::vector<MicrophoneDevice> microphones;
};
Q_DECLARE_METATYPE(OfferedMicrophones)

class MicrophoneSelection : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRows = 6;

  explicit MicrophoneSelection(std::shared_ptr<MvpManager> mvpManager, QWidget* parent = nullptr);
  ~MicrophoneSelection() override;

  void Start();

  void OnMVPShowMicrophoneSelection(mvp::any value);

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
 Q_SIGNALS:
  void signal_ShowMicrophoneSelection(const OfferedMicrophones& offered);

 public Q_SLOTS:
  void slot_ShowMicrophoneSelect(const OfferedMicrophones& offered);
  void slot_RadioButtonClicked(int id);
  void slot_CancelButtonClicked();
  void slot_GOButtonClicked();

 private:
  struct Form {
    QWidget* widget_tip = nullptr;
    QLabel* label_tip = nullptr;
    QPushButton* pushButton_lefebutton = nullptr;
    QPushButton* pushButton_rightbutton = nullptr;
    QWidget* widget_selectarea = nullptr;
    QRadioButton* radioButton[kRows] = {};
    QLabel* label_micimg[kRows] = {};
    QLabel* label_micname[kRows] = {};
  };

  void SetupForm();
  void MarkRemembered(int offered);
  // Sends the choice of row `id` ("选择的按钮是[" or "用户点击按钮[" opens
  // the log line).
  void Choose(int id, const char* logPrefix);

  Form ui;
  std::shared_ptr<MvpManager> _mvpManager;
  std::vector<MicrophoneDevice> _micList;
  QButtonGroup _buttonGroup;
  std::wstring _currentMicId;
  ViewLifetime _lifetime;
};
