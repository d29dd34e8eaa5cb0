/*
 * Drives the recorder's tip window from one table of layouts. Models send a tip state through the
 * presenter; Start's subscriptions forward it as a queued signal, and
 * slot_ChangeTavixRecorderState looks the state up in kLayouts and has LayOut place the picture,
 * text lines and buttons, then start any timer or report the state needs. Each button slot reads
 * the state kept in _tipsState, hides the window and turns the click into hub messages. The
 * window's own Show and Hide events close and reopen the control gate. Drive checks for the folder
 * question and for opening the recordings folder run on detached threads.
 */
#include "windows/TavixRecorder.h"

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QEventLoop>
#include <QWidget>

#include <system_error>
#include <thread>

#include "hub/HubPort.h"
#include "hub/RecordingsDrive.h"
#include "hub/UserNotice.h"
#include "platform/log/logging.h"
#include "platform/machine/machine.h"
#include "platform/qt/single_application.h"
#include "platform/ui/folder_opener.h"
#include "platform/ui/folder_prompt.h"
#include "platform/ui/screen.h"
#include "settings/Tools.h"
#include "windows/FloatingWindow.h"
#include "windows/WindowArtwork.h"
#include "windows/WindowPlacement.h"

namespace {

// Resource prefix for every picture. BorderImage("bg_title.png") gives
// "border-image:url(:/TavixRecorder/PicResources/TavixRecorder/bg_title.png)".
const char kPictures[] = ":/TavixRecorder/PicResources/TavixRecorder/";

QString BorderImage(const QString& file) {
  return QStringLiteral("border-image:url(") + kPictures + file + QStringLiteral(")");
}

// One style sheet with a normal and a pressed picture taken from the same stem: "btn_left" uses
// btn_left.png and btn_left_pressed.png.
QString ButtonStyle(const QString& name) {
  return QStringLiteral("QPushButton{background:transparent;margin:0px;") + BorderImage(name + ".png") +
         QStringLiteral(";font-size:20px;color:#4E5156;}QPushButton:pressed{") +
         BorderImage(name + "_pressed.png") + QStringLiteral(";}");
}

const char kTextStyle[] = "font-size:24px;color:#4E5156;";

// Used only in log lines and close refusals. A state missing from the switch yields an empty name.
const char* TipsStateName(int state) {
  switch (state) {
    case CrashRecovery:
      return "TavixRecorderTipsStates::CrashRecovery";
    case DiskSpaceLess3G:
      return "TavixRecorderTipsStates::DiskSpaceLess3G";
    case DiskSpaceLess1G:
      return "TavixRecorderTipsStates::DiskSpaceLess1G";
    case MicrophoneMissing:
      return "TavixRecorderTipsStates::MicrophoneMissing";
    case RecordCountdown:
      return "TavixRecorderTipsStates::RecordCountdown";
    case RecordingDiskSpaceLess3G:
      return "TavixRecorderTipsStates::RecordingDiskSpaceLess3G";
    case RecordingDiskSpaceLess1G:
      return "TavixRecorderTipsStates::RecordingDiskSpaceLess1G";
    case MicrophoneDisConnect:
      return "TavixRecorderTipsStates::MicrophoneDisConnect";
    case RecordComplete:
      return "TavixRecorderTipsStates::RecordComplete";
    case RecordSaveComplete:
      return "TavixRecorderTipsStates::RecordSaveComplete";
    case ConnectMCUFailed:
      return "TavixRecorderTipsStates::ConnectMCUFailed";
    default:
      return "";
  }
}

// One text or picture of a layout; an empty text or file leaves it hidden.
struct Part {
  // Never null. Every entry uses a literal, and kHidden's is "", which ShowText and LayOut test by
  // its first character.
  const char* content;
  QRect geometry;
};

// Which buttons a layout shows, with their captions.
struct Buttons {
  // Half fills left and right; Three fills all three; Single puts the left caption on the
  // full-width independent button.
  enum Kind { Half, Three, Single } kind;
  const char* left;
  const char* middle;
  const char* right;
};

// One row of kLayouts. FindLayout matches its state against the tip state it is given, and LayOut
// reads the rest.
struct StateLayout {
  TavixRecorderTipsStates state;
  Part picture;
  Part line1;
  Part line2;
  Buttons buttons;
};

const Part kHidden{"", QRect()};
// The picture rectangle shared by most states; the countdown uses a taller rectangle of its own.
const QRect kPictureRect(236, 20, 88, 88);

// Each state has at most one row, and its position in the table does not matter. A state given no
// row here is refused by slot_ChangeTavixRecorderState.
const StateLayout kLayouts[] = {
    {CrashRecovery, kHidden, kHidden,
     {"检测到非正常关闭，是否继续录制？", QRect(89, 89, 391, 31)},
     {Buttons::Half, "继续", nullptr, "取消"}},
    {DiskSpaceLess3G, {"diskwarning.png", kPictureRect},
     {"硬盘容量偏低，无法长时间录制，", QRect(101, 129, 367, 31)},
     {"建议清理后重试", QRect(101, 160, 367, 31)},
     {Buttons::Three, "清理", "继续", "取消"}},
    {DiskSpaceLess1G, {"diskfull.png", kPictureRect},
     {"硬盘空间已满，无法录制，请清理后重试。", QRect(52, 129, 464, 31)}, kHidden,
     {Buttons::Half, "清理", nullptr, "取消"}},
    {MicrophoneMissing, {"NoMicrophone.png", kPictureRect},
     {"未检测到麦克风设备，确认是否继续", QRect(89, 129, 391, 31)}, kHidden,
     {Buttons::Half, "继续", nullptr, "取消"}},
    {RecordCountdown, {"num_3.png", QRect(250, 9, 64, 92)},
     {"准备开始", QRect(235, 149, 98, 31)}, kHidden,
     {Buttons::Single, "取消录制", nullptr, nullptr}},
    {RecordingDiskSpaceLess3G, {"diskwarning.png", kPictureRect},
     {"硬盘容量偏低，无法长时间录制，", QRect(101, 129, 367, 31)},
     {"请保存并清理后继续", QRect(101, 160, 367, 31)},
     {Buttons::Half, "结束", nullptr, "取消"}},
    {RecordingDiskSpaceLess1G, {"diskfull.png", kPictureRect},
     {"硬盘空间已满，无法继续录制，", QRect(113, 129, 342, 31)},
     {"请保存并清理后重试。", QRect(160, 160, 367, 31)},
     {Buttons::Half, "结束", nullptr, "取消"}},
    {MicrophoneDisConnect, {"NoMicrophone.png", kPictureRect},
     {"检测到麦克风设备断开连接，是否继续？", QRect(89, 129, 450, 31)}, kHidden,
     {Buttons::Half, "继续", nullptr, "取消"}},
    {RecordComplete, kHidden, kHidden,
     {"录制结束，是否保存录制内容？", QRect(125, 89, 391, 31)},
     {Buttons::Half, "保存", nullptr, "取消"}},
    {RecordSaveComplete, kHidden, kHidden, {"录制内容保存成功！", QRect(162, 89, 391, 31)},
     {Buttons::Half, "打开文件夹", nullptr, "完成"}},
    {ConnectMCUFailed, kHidden, kHidden, {"连接MCU失败！", QRect(200, 149, 200, 31)},
     {Buttons::Single, "关闭窗口", nullptr, nullptr}},
};

// A linear search returning the first row for the state, or nullptr when no row has it.
const StateLayout* FindLayout(int state) {
  for (const StateLayout& layout : kLayouts) {
    if (layout.state == state) return &layout;
  }
  return nullptr;
}

void ShowText(QLabel* label, const Part& part) {
  if (part.content[0] == '\0') {
    label->hide();
    return;
  }
  label->setText(QString::fromUtf8(part.content));
  label->setGeometry(part.geometry);
  label->show();
}

// A null caption does not hide the button. It shrinks the button to zero size, so it stays shown
// but cannot be seen or clicked. A shown button keeps the picture its ButtonStyle gave it.
void ShowButton(QPushButton* button, const char* caption, const QRect& geometry) {
  if (caption == nullptr) {
    button->setGeometry(0, 0, 0, 0);
    return;
  }
  button->setText(QString::fromUtf8(caption));
  button->setGeometry(geometry);
}

// Builds the options that SetProcessMoviePolicy messages carry. The policy is always ConvertFiles,
// and only the animation and save-complete flags vary between callers.
MovieConvertOptions ConvertOptions(bool showAnimation, bool showSaveComplete) {
  MovieConvertOptions options;
  options._policy = MovieConvertOptions::ConvertFiles;
  options._showAnimation = showAnimation;
  options._showSaveComplete = showSaveComplete;
  return options;
}

}  // namespace

// The presenter is not touched here: subscriptions wait for Start, so no tip can arrive before the
// form exists.
TavixRecorder::TavixRecorder(std::shared_ptr<MvpManager> mvpManager)
    : QMainWindow(nullptr), _mvpManager(std::move(mvpManager)) {
  LoadWindowArtwork();
  SetupForm();
  MakeFloatingWindow(this);
  PlaceWindow();

  // Queued, so a state sent from any thread is laid out later on the window's thread, one signal
  // per state, in order.
  connect(this, &TavixRecorder::signal_ChangeTavixRecorderState, this,
          &TavixRecorder::slot_ChangeTavixRecorderState, Qt::QueuedConnection);
  connect(ui.pushButton_lefebutton, &QPushButton::clicked, this, &TavixRecorder::slot_LeftButtonClick);
  connect(ui.pushButton_rightbutton, &QPushButton::clicked, this,
          &TavixRecorder::slot_RightButtonClick);
  connect(ui.pushButton_middlebutton, &QPushButton::clicked, this,
          &TavixRecorder::slot_MiddleButtonClick);
  connect(ui.pushButton_Independent, &QPushButton::clicked, this,
          &TavixRecorder::slot_IndependentButtonClick);
  connect(this, &TavixRecorder::signal_AskUserSaveDisk, this, &TavixRecorder::slot_AskUserSaveDisk);
  connect(this, &TavixRecorder::signal_SetSavedShortNote, this,
          &TavixRecorder::slot_SetSavedShortNote, Qt::QueuedConnection);
  connect(&_countdownTimer, &QTimer::timeout, this, &TavixRecorder::slot_UpdateCountdown);
  connect(&_autoStopTimer, &QTimer::timeout, this, &TavixRecorder::OnAutoStopTimeout);

  // The window filters its own events, so every show and hide passes through eventFilter and
  // toggles the control gate.
  installEventFilter(this);

  _saveDiskDialog = platform::ui::CreateFolderPrompt(QStringLiteral("请您选择磁盘空间大于3G的磁盘"));
}

// Ends the lifetime that Start's subscription callbacks were wrapped in, before the members they
// reach are destroyed.
TavixRecorder::~TavixRecorder() {
  _lifetime.End();
  removeEventFilter(this);
}

// Builds the widgets by hand. The labels start small; their real geometry comes from LayOut, and
// the buttons' from ShowButton.
void TavixRecorder::SetupForm() {
  setObjectName(QStringLiteral("TavixRecorderClass"));
  setWindowTitle(QStringLiteral("TavixRecorder"));
  resize(560, 300);

  ui.centralWidget = new QWidget(this);
  ui.centralWidget->setObjectName(QStringLiteral("centralWidget"));

  ui.label_titlepic = new QLabel(ui.centralWidget);
  ui.label_titlepic->setObjectName(QStringLiteral("label_titlepic"));
  ui.label_titlepic->setGeometry(0, 0, 560, 60);
  ui.label_titlepic->setStyleSheet(BorderImage(QStringLiteral("bg_title.png")));

  // Buttons are children of centralWidget and share its coordinates. Each takes a picture stem for
  // ButtonStyle.
  auto makeButton = [this](const char* name, const QRect& geometry, const QString& picture) {
    auto* button = new QPushButton(ui.centralWidget);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setStyleSheet(ButtonStyle(picture));
    return button;
  };
  ui.pushButton_lefebutton =
      makeButton("pushButton_lefebutton", QRect(0, 240, 186, 60), QStringLiteral("btn_left"));
  ui.pushButton_rightbutton =
      makeButton("pushButton_rightbutton", QRect(374, 240, 186, 60), QStringLiteral("btn_right"));

  ui.widget_bg = new QWidget(ui.centralWidget);
  ui.widget_bg->setObjectName(QStringLiteral("widget_bg"));
  ui.widget_bg->setGeometry(0, 20, 560, 220);
  ui.widget_bg->setStyleSheet(QStringLiteral("#widget_bg{") +
                              BorderImage(QStringLiteral("bg_body.png")) + QStringLiteral("}"));

  // Labels sit inside widget_bg, which starts 20 pixels down, so their y values are relative to
  // it.
  auto makeLabel = [this](const char* name, int y, const char* style) {
    auto* label = new QLabel(ui.widget_bg);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(240, y, 54, 12);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
  };
  ui.label_image = makeLabel("label_image", 50, "");
  ui.label_textline1 = makeLabel("label_textline1", 110, kTextStyle);
  ui.label_textline2 = makeLabel("label_textline2", 160, kTextStyle);

  ui.pushButton_middlebutton =
      makeButton("pushButton_middlebutton", QRect(186, 240, 188, 60), QStringLiteral("btn_mid"));
  ui.pushButton_Independent =
      makeButton("pushButton_Independent", QRect(0, 240, 560, 60), QStringLiteral("btn_single"));

  setCentralWidget(ui.centralWidget);
}

// Called again on every state change, so a window the user moved returns to the corner before each
// tip.
void TavixRecorder::PlaceWindow() {
  move(BottomRightCorner(platform::ui::DefaultScreenGeometry(), size()));
}

// Must run after construction. Each callback is wrapped in _lifetime, so it runs only while the
// window lives.
void TavixRecorder::Start() {
  auto presenter = _mvpManager->_presenter;
  presenter->Subscribe(Model_View_ShowRecorderTipWindow,
                       _lifetime.Wrap([this](mvp::any value) {
                         OnMVPShowTavixRecorderTipWindow(std::move(value));
                       }));
  presenter->Subscribe(Model_View_AskUserSaveDisk, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPAskUserSaveDisk(std::move(value));
                       }));
  presenter->Subscribe(Model_View_SetSavedShort, _lifetime.Wrap([this](mvp::any value) {
                         OnMVPSetSavedShort(std::move(value));
                       }));
}

// A payload of the wrong type is logged and dropped. The text is built in the user's default
// language and sent queued, so it is stored in order with the queued states.
void TavixRecorder::OnMVPSetSavedShort(mvp::any value) {
  const auto* savedShort = mvp::any_cast<RecordingSavedShort>(&value);
  if (savedShort == nullptr) {
    TLOG(3) << "参数类型错误:" << mvp::held_type_name(value);
    return;
  }
  const std::string note =
      SavedShortText(savedShort->_savedSeconds, savedShort->_recordedSeconds,
                     platform::machine::UserDefaultLanguageId());
  Q_EMIT signal_SetSavedShortNote(QString::fromUtf8(note.c_str()));
}

void TavixRecorder::slot_SetSavedShortNote(const QString& note) { _savedShortNote = note; }

// Only the integer value travels in the signal; the state is stored later, in the slot.
void TavixRecorder::OnMVPShowTavixRecorderTipWindow(mvp::any value) {
  if (!mvp::holds<TavixRecorderTipsStates>(value)) {
    TLOG(3) << "参数类型错误:" << mvp::held_type_name(value);
    return;
  }
  Q_EMIT signal_ChangeTavixRecorderState(
      static_cast<int>(mvp::any_cast<TavixRecorderTipsStates>(value)));
}

void TavixRecorder::OnMVPAskUserSaveDisk(mvp::any) { Q_EMIT signal_AskUserSaveDisk(); }

// Posts through the presenter without waiting. Contrast Emit, used where the message must take
// effect before the code goes on.
void TavixRecorder::AsyncEmit(MvpType id, mvp::any value) {
  _mvpManager->_presenter->AsyncEmit(id, std::move(value));
}

// Runs on the window's thread once per queued state.
void TavixRecorder::slot_ChangeTavixRecorderState(int state) {
  // A state without a layout would show the last layout again with nothing
  // behind its buttons, and stop a countdown that it leaves on screen.
  const StateLayout* layout = FindLayout(state);
  if (layout == nullptr) {
    TLOG(3) << "Unknown tip state ignored: " << state;
    return;
  }
  _tipsState = static_cast<TavixRecorderTipsStates>(state);
  PlaceWindow();
  TLOG(1) << "改变TavixRecorder窗口状态为：" << TipsStateName(state);

  // Whatever the user sees now replaces the countdown: it must not start a
  // recording behind another tip.
  if (state != RecordCountdown && _countdownTimer.isActive()) {
    _countdownTimer.stop();
    TLOG(1) << "Countdown stopped by the tip state " << state;
  }

  LayOut(layout->state);
  show();
}

// Precondition: the state has a row in kLayouts. The only caller has checked, and the dereference
// relies on it.
void TavixRecorder::LayOut(TavixRecorderTipsStates state) {
  const StateLayout& layout = *FindLayout(state);
  if (layout.picture.content[0] == '\0') {
    ui.label_image->hide();
  } else {
    ui.label_image->setStyleSheet(BorderImage(QString::fromLatin1(layout.picture.content)));
    ui.label_image->setGeometry(layout.picture.geometry);
    ui.label_image->show();
  }
  ShowText(ui.label_textline1, layout.line1);
  ShowText(ui.label_textline2, layout.line2);
  // Reset on every layout, because the saved-short note below centres this label and the next tip
  // must not inherit that.
  ui.label_textline1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (state == RecordComplete && !_savedShortNote.isEmpty()) {
    // Below the question, in the line it leaves free; centred, as its
    // length depends on the numbers and the language.
    ui.label_textline1->setText(_savedShortNote);
    ui.label_textline1->setGeometry(QRect(0, 129, 560, 31));
    ui.label_textline1->setAlignment(Qt::AlignCenter);
    ui.label_textline1->show();
    TLOG(1) << "the save question tells how much was saved: " << _savedShortNote.toStdString();
  }
  // The note is the next question's only.
  if (state == RecordComplete) _savedShortNote.clear();

  // All four buttons are set in each case, so captions or sizes from an earlier state never
  // remain.
  const Buttons& buttons = layout.buttons;
  switch (buttons.kind) {
    case Buttons::Half:
      ShowButton(ui.pushButton_lefebutton, buttons.left, QRect(0, 240, 280, 60));
      ShowButton(ui.pushButton_rightbutton, buttons.right, QRect(280, 240, 280, 60));
      ShowButton(ui.pushButton_middlebutton, nullptr, QRect());
      ShowButton(ui.pushButton_Independent, nullptr, QRect());
      break;
    case Buttons::Three:
      ShowButton(ui.pushButton_lefebutton, buttons.left, QRect(0, 240, 186, 60));
      ShowButton(ui.pushButton_middlebutton, buttons.middle, QRect(186, 240, 188, 60));
      ShowButton(ui.pushButton_rightbutton, buttons.right, QRect(374, 240, 186, 60));
      ShowButton(ui.pushButton_Independent, nullptr, QRect());
      break;
    case Buttons::Single:
      ShowButton(ui.pushButton_lefebutton, nullptr, QRect());
      ShowButton(ui.pushButton_middlebutton, nullptr, QRect());
      ShowButton(ui.pushButton_rightbutton, nullptr, QRect());
      ShowButton(ui.pushButton_Independent, buttons.left, QRect(0, 240, 560, 60));
      break;
  }

  // Side effects after drawing. For the last disk state, the stop is delayed 5 ms, so it runs on a
  // later event-loop turn, after show() in the caller.
  switch (state) {
    case DiskSpaceLess3G:
    case DiskSpaceLess1G:
    case RecordingDiskSpaceLess3G:
      AsyncEmit(View_Model_ReportDiskSpaceNotice, nullptr);
      break;
    case RecordingDiskSpaceLess1G:
      AsyncEmit(View_Model_ReportDiskSpaceNotice, nullptr);
      _autoStopTimer.setSingleShot(true);
      _autoStopTimer.start(5);
      break;
    case RecordCountdown:
      StartCountdown();
      break;
    case RecordSaveComplete:
      AsyncEmit(Model_Model_ReportSaveRecorded, nullptr);
      break;
    default:
      break;
  }
}

// Counts 2, 1, 0 at one tick per second. The layout shows num_3.png; the tick at 1 s shows num_2,
// the tick at 2 s shows num_1, and the tick at 3 s finds 0 and starts the recording. Stopping
// first restarts a countdown already running.
void TavixRecorder::StartCountdown() {
  _countdown = 2;
  _countdownTimer.setSingleShot(false);
  _countdownTimer.stop();
  _countdownTimer.start(1000);
}

// Emit, not AsyncEmit: the start request is made before this slot returns. The window is hidden
// first, which reopens the control gate.
void TavixRecorder::slot_UpdateCountdown() {
  if (_countdown == 0) {
    _countdownTimer.stop();
    hide();
    _mvpManager->_presenter->Emit(View_Model_StartRecorder, nullptr);
    return;
  }
  ui.label_image->setStyleSheet(
      QStringLiteral("border-image:url(:/TavixRecorder/PicResources/TavixRecorder/num_%1.png)")
          .arg(_countdown));
  --_countdown;
}

// Pressing the left button runs the full-disk branch of slot_LeftButtonClick. That branch hides
// the window, asks to stop with AskToSave, and stops this timer.
void TavixRecorder::OnAutoStopTimeout() {
  // The full-disk tip may have been answered or replaced within the delay;
  // the stop belongs to that tip only.
  if (_tipsState.load() != RecordingDiskSpaceLess1G || !isVisible()) {
    TLOG(1) << "Auto Stop Record skipped: the full-disk tip is no longer shown.";
    return;
  }
  ui.pushButton_lefebutton->click();
  TLOG(1) << "Auto Stop Record.";
}

// Three messages, in this order: the stop request with its save option, then two stop reports, one
// for each source value.
void TavixRecorder::RequestStopDuringRecording(StopRecorderOptions option) {
  AsyncEmit(ViewModel_Model_RequestStopRecord, option);
  AsyncEmit(ViewModel_Model_ReportRecordingStop, UIController);
  AsyncEmit(ViewModel_Model_ReportRecordingStop, ManualControl);
}

// Hides before acting, so the Hide event reopens the control gate before the requests are posted.
// States with no left button fall to default.
void TavixRecorder::slot_LeftButtonClick() {
  hide();
  switch (_tipsState.load()) {
    case CrashRecovery:
      TLOG(1) << "崩溃后继续录制并静默保存文件.";
      AsyncEmit(ViewModel_Model_RequestStartRecord, nullptr);
      AsyncEmit(ViewModel_Model_SetProcessMoviePolicy, ConvertOptions(false, false));
      AsyncEmit(View_Model_ReportRecoverRecord, nullptr);
      break;
    case DiskSpaceLess3G:
    case DiskSpaceLess1G:
      OpenRecorderFolder();
      AsyncEmit(View_Model_ReportCleanDisk, nullptr);
      break;
    case MicrophoneMissing:
      _mvpManager->_presenter->Emit(View_Model_StartRecorder, nullptr);
      break;
    case RecordingDiskSpaceLess3G:
      RequestStopDuringRecording(AskToSave);
      break;
    case RecordingDiskSpaceLess1G:
      RequestStopDuringRecording(AskToSave);
      _autoStopTimer.stop();
      break;
    case RecordComplete:
      AsyncEmit(ViewModel_Model_SetProcessMoviePolicy, ConvertOptions(true, true));
      break;
    case RecordSaveComplete:
      OpenRecorderFolder();
      break;
    default:
      break;
  }
}

// Only the low-disk warning has a middle button. Posting the countdown state returns through this
// window's own subscription, so the window is shown again after this hide.
void TavixRecorder::slot_MiddleButtonClick() {
  if (_tipsState.load() == DiskSpaceLess3G) {
    AsyncEmit(Model_View_ShowRecorderTipWindow, RecordCountdown);
    AsyncEmit(View_Model_ReportContinueRecord, nullptr);
  }
  hide();
}

// CrashRecovery's cancel does not discard the recording directly. It asks the save question next.
// Either way, the window is hidden after the branch runs.
void TavixRecorder::slot_RightButtonClick() {
  switch (_tipsState.load()) {
    case CrashRecovery:
      AsyncEmit(Model_View_ShowRecorderTipWindow, RecordComplete);
      break;
    case RecordingDiskSpaceLess3G:
    case RecordingDiskSpaceLess1G:
      RequestStopDuringRecording(SaveWithoutAsking);
      break;
    case MicrophoneDisConnect:
      RequestStopDuringRecording(AskToSave);
      break;
    case RecordComplete:
      AsyncEmit(ViewModel_Model_SetProcessMoviePolicy, ConvertOptions(false, false));
      AsyncEmit(View_Model_ReportCancelSaveRecorded, nullptr);
      break;
    default:
      break;
  }
  hide();
}

// Cancelling stops the ticks before the count reaches 0, so no start request follows.
void TavixRecorder::slot_IndependentButtonClick() {
  if (_tipsState.load() == RecordCountdown) {
    _countdownTimer.stop();
    AsyncEmit(View_Model_ReportCancelCountdown, nullptr);
  }
  hide();
}

// The flag turns away a second request while the dialog's loop runs, because the nested loop can
// deliver that signal too.
void TavixRecorder::slot_AskUserSaveDisk() {
  if (_askingSaveDisk) return;
  _askingSaveDisk = true;
  // The question is the start in progress: start and stop requests from
  // outside wait for its answer as they do while a window asks, or one
  // would start a recording behind the modal dialog, out of the user's
  // reach. Sent at once, so the gate is shut before the dialog shows.
  _mvpManager->_presenter->Emit(View_ViewModel_ControlMsg, DisableControl);
  auto endQuestion = [this] {
    _mvpManager->_presenter->Emit(View_ViewModel_ControlMsg, EnableControl);
    _askingSaveDisk = false;
  };
  TLOG(1) << "Asking the user for the recordings folder";

  // The question ends only with a folder that can take the recordings, or
  // when the application quits: the quit ends the dialog's loop and every
  // later one at once. A folder that cannot take them is asked again, as a
  // dismissed question is.
  QString path;
  // A dismissed dialog, an empty answer and a folder that fails the drive check all lead back to
  // Ask. Only an accepted folder or quitting ends the loop.
  for (;;) {
    const std::optional<QString> answer = _saveDiskDialog->Ask();
    if (answer && !answer->isEmpty() && AnswerCanHoldRecordings(answer->toStdWString())) {
      path = *answer;
      break;
    }
    if (platform::SingleApplication::quitting()) {
      TLOG(1) << "The recordings folder question ends: the application quits";
      endQuestion();
      return;
    }
  }
  // Builds the subfolder under the answer in backslash form. "D:/" becomes "D:\TavixRecorder" and
  // "D:/Videos" becomes "D:\Videos\TavixRecorder".
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  path += path.endsWith(QLatin1Char('\\')) ? QStringLiteral("TavixRecorder")
                                           : QStringLiteral("\\TavixRecorder");
  const std::wstring folder = path.toStdWString();
  TLOG(1) << "用户选择存储目录为:" << WideToAnsi(folder);
  // A choice the settings cannot keep is still this run's folder: asking
  // again would bring the same question back for ever.
  if (const std::optional<FolderNotStored> notStored = UseRecorderFolder(folder)) {
    TellFolderNotKept(*notStored);
  }
  AsyncEmit(ViewModel_Model_RequestStartRecord, nullptr);
  endQuestion();
}

// Runs on the window's thread, but the drive is asked on a detached thread.
bool TavixRecorder::AnswerCanHoldRecordings(const std::wstring& folder) {
  struct Judged {
    std::atomic<bool> done{false};
    std::atomic<bool> can{false};
  };
  // Shared with the thread, so the flags outlive this call when the thread finishes after it has
  // returned.
  auto judged = std::make_shared<Judged>();
  try {
    // Copies of the folder and the pointer go to the thread; it never touches the window.
    std::thread([judged, folder] {
      const std::string narrow = WideToAnsi(folder);
      auto answer = RecordingsDrive::Instance().Call<bool>(
          narrow, "the folder the user answered", [folder] { return CanHoldRecordingsFolder(folder); });
      if (!answer && answer.outcome == RecordingsDrive::Outcome::kSilent) {
        TLOG(2) << "The drive of the folder the user answered does not answer:" << narrow;
      }
      judged->can = answer && *answer.value;
      judged->done = true;
    }).detach();
  } catch (const std::system_error& error) {
    TLOG(3) << "The folder the user answered cannot be judged: no thread | error:" << error.what();
    return false;
  }
  // The windows (and the program's end) are served while the drive is asked.
  QEventLoop waiting;
  // Polls every 50 ms. A check that finishes, or the application quitting, ends the nested loop.
  QTimer look;
  look.setInterval(50);
  QObject::connect(&look, &QTimer::timeout, &waiting, [&] {
    if (judged->done || platform::SingleApplication::quitting()) waiting.quit();
  });
  look.start();
  // Skipping exec when the check already finished avoids waiting for a tick that is no longer
  // needed.
  if (!judged->done) waiting.exec();
  // If quitting ended the wait first, done is still false and the folder counts as unusable.
  return judged->done && judged->can;
}

// Posts one notice per reason through the hub; the flag below limits it to the first folder not
// kept.
void TavixRecorder::TellFolderNotKept(FolderNotStored why) {
  // Once a run: a later answer meets the same settings folder.
  if (_toldFolderNotKept) return;
  _toldFolderNotKept = true;
  switch (why) {
    case FolderNotStored::SettingsReadOnly:
      PostUserNotice(HubPort(_mvpManager), UserNotice::FolderNotKeptSettingsReadOnly);
      break;
    case FolderNotStored::SettingsDiskFull:
      PostUserNotice(HubPort(_mvpManager), UserNotice::FolderNotKeptSettingsDiskFull);
      break;
    case FolderNotStored::Other:
      PostUserNotice(HubPort(_mvpManager), UserNotice::FolderNotKept);
      break;
  }
}

// The thread captures nothing from the window, so it may outlive it.
void TavixRecorder::OpenRecorderFolder() {
  // The folder (made when missing) is on a drive that may not answer: it is
  // looked at by the drive's owner on a thread of its own, never here.
  try {
    std::thread([] {
      const std::string configured = GetConfiguredRecorderFolderA();
      auto folder = RecordingsDrive::Instance().Call<std::string>(
          configured, "the recordings folder to open", [] { return WideToAnsi(GetRecorderFolderW()); });
      if (!folder) {
        TLOG(2) << "The recordings folder's drive does not answer, the folder is not opened:"
                << configured;
        return;
      }
      if (!platform::ui::OpenFolder(*folder.value)) {
        TLOG(2) << "Cannot open the recordings folder:" << *folder.value;
      }
    }).detach();
  } catch (const std::system_error& error) {
    TLOG(3) << "Cannot open the recordings folder: no thread | error:" << error.what();
  }
  // Reported whether or not a thread could be made, and before the folder opens.
  AsyncEmit(View_Model_ReportOpenRecorderFolder, nullptr);
}

// A refused close keeps the tip shown and its state unchanged.
void TavixRecorder::closeEvent(QCloseEvent* event) {
  // A close hides a notice as its button that only hides does. Every other
  // tip waits for its answer: hidden unanswered, a question would leave a
  // recording unsaved, running unseen, or starting behind the user's back.
  switch (_tipsState.load()) {
    case DiskSpaceLess1G:
    case RecordSaveComplete:
    case ConnectMCUFailed:
      QMainWindow::closeEvent(event);
      return;
    default:
      RefuseCloseRequest(this, event, TipsStateName(_tipsState.load()));
      return;
  }
}

// Sends the gate messages but never consumes the event: the base filter decides.
bool TavixRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    if (event->type() == QEvent::Show) {
      AsyncEmit(View_ViewModel_ControlMsg, DisableControl);
    } else if (event->type() == QEvent::Hide) {
      AsyncEmit(View_ViewModel_ControlMsg, EnableControl);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
