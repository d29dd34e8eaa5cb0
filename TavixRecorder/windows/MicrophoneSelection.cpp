/*
 * Builds the chooser's form in code, then turns a hub list into a shown chooser.
 * OnMVPShowMicrophoneSelection checks the value on the sender's side and passes a copy through a
 * queued signal to slot_ShowMicrophoneSelect, which fills and sizes the rows and marks one. A row
 * click or "继续" goes through Choose, which sends the record options and the countdown request and
 * hides the window. _currentMicId is the state kept between showings: MarkRemembered reads it and
 * Choose writes it. The event filter ties the window's Show and Hide to DisableControl and
 * EnableControl, and drops every key event on the window and its radio buttons.
 */
#include "windows/MicrophoneSelection.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "platform/log/logging.h"
#include "platform/ui/screen.h"
#include "settings/Tools.h"
#include "windows/FloatingWindow.h"
#include "windows/WindowArtwork.h"
#include "windows/WindowPlacement.h"

namespace {

// Resource folder that every picture of this window comes from; Picture appends a file name to it.
const char kPictures[] = ":/PicResources/SelectMicrophone/";

QString Picture(const char* file) { return QString::fromLatin1(kPictures) + QString::fromLatin1(file); }

// Style of a bottom button: %1 is the normal picture and %2 the pressed one, both cut by the
// border-image slices %3 and drawn at the border widths %4. The left button passes its 3-pixel
// slice on the right and the right button passes it on the left.
QString ButtonStyle(const char* picture, const char* pressed, const char* slices,
                    const char* widths) {
  return QStringLiteral("QPushButton{background:transparent;margin:0px;border-image:url(%1) %3;"
                        "border-width:%4;font-size:20px;color:#4E5156;}"
                        "QPushButton:pressed{border-image:url(%2) %3;}")
      .arg(Picture(picture), Picture(pressed), QString::fromLatin1(slices),
           QString::fromLatin1(widths));
}

// One style for every row: the indicator switches between the two pictures by checked state.
QString RadioStyle() {
  return QStringLiteral(
             "QRadioButton{font-family:MicrosoftYaHei,'WenQuanYi Micro Hei';font-size:24px;color:#4E5156;spacing:30px;}"
             "QRadioButton::indicator{width:24px;height:24px;}"
             "QRadioButton::indicator:unchecked{image:url(%1);}"
             "QRadioButton::indicator:checked{image:url(%2);}")
      .arg(Picture("SelectDisable.png"), Picture("SelectEnable.png"));
}

// Rows are 65 pixels apart, starting at 25. Row 0 is at 25 and row 5 at 350, so six 40-pixel rows
// end at 390, inside the 415-pixel select area that SetupForm builds.
int RowTop(int row) { return 25 + 65 * row; }

}  // namespace

MicrophoneSelection::MicrophoneSelection(std::shared_ptr<MvpManager> mvpManager, QWidget* parent)
    : QWidget(parent), _mvpManager(std::move(mvpManager)) {
  // Registration lets OfferedMicrophones travel through the queued connection below, which has to
  // copy the value into an event.
  qRegisterMetaType<OfferedMicrophones>("OfferedMicrophones");
  LoadWindowArtwork();
  SetupForm();
  // Comes after SetupForm: MakeFloatingWindow fixes the current 560×545 size and takes focus from
  // the children that exist at that moment, so the form must already be built.
  MakeFloatingWindow(this);

  // Group ids are row + 1, so 1 to 6. Choose turns an id back into a list index with id - 1, and
  // QButtonGroup's -1 for "none checked" falls outside that range.
  for (int row = 0; row < kRows; ++row) {
    // The filter on each radio button swallows its key events, just as it does for the window
    // itself.
    ui.radioButton[row]->installEventFilter(this);
    _buttonGroup.addButton(ui.radioButton[row], row + 1);
  }
  _buttonGroup.setExclusive(true);

  // Queued, so an emit from a hub thread is carried out on the widget's thread.
  connect(this, &MicrophoneSelection::signal_ShowMicrophoneSelection, this,
          &MicrophoneSelection::slot_ShowMicrophoneSelect, Qt::QueuedConnection);
  connect(&_buttonGroup, &QButtonGroup::idClicked, this,
          &MicrophoneSelection::slot_RadioButtonClicked);
  connect(ui.pushButton_lefebutton, &QPushButton::clicked, this,
          &MicrophoneSelection::slot_GOButtonClicked);
  connect(ui.pushButton_rightbutton, &QPushButton::clicked, this,
          &MicrophoneSelection::slot_CancelButtonClicked);

  installEventFilter(this);
}

MicrophoneSelection::~MicrophoneSelection() {
  _lifetime.End();
  removeEventFilter(this);
  for (QRadioButton* radio : ui.radioButton) radio->removeEventFilter(this);
}

void MicrophoneSelection::SetupForm() {
  setObjectName(QStringLiteral("MicrophoneSelection"));
  setWindowTitle(QStringLiteral("MicrophoneSelection"));
  resize(560, 545);
  setStyleSheet(QString());

  ui.widget_tip = new QWidget(this);
  ui.widget_tip->setObjectName(QStringLiteral("widget_tip"));
  ui.widget_tip->setGeometry(0, 0, 560, 70);
  ui.widget_tip->setStyleSheet(
      QStringLiteral("#widget_tip{background:transparent;border-image:url(%1) 22 22 2 22;"
                     "border-width:22px 22px 2px 22px;}")
          .arg(Picture("bg_title.png")));

  ui.label_tip = new QLabel(ui.widget_tip);
  ui.label_tip->setObjectName(QStringLiteral("label_tip"));
  ui.label_tip->setGeometry(68, 39, 350, 31);
  ui.label_tip->setStyleSheet(
      QStringLiteral("font-family:MicrosoftYaHei,'WenQuanYi Micro Hei';font-size:24px;color:#4E5156;"));
  ui.label_tip->setText(QStringLiteral("检测到2个麦克风，请选择"));

  ui.pushButton_lefebutton = new QPushButton(this);
  ui.pushButton_lefebutton->setObjectName(QStringLiteral("pushButton_lefebutton"));
  ui.pushButton_lefebutton->setGeometry(0, 485, 280, 60);
  ui.pushButton_lefebutton->setStyleSheet(
      ButtonStyle("btn_left.png", "btn_left_pressed.png", "2 3 2 2", "2px 3px 2px 2px"));
  ui.pushButton_lefebutton->setText(QStringLiteral("继续"));

  ui.pushButton_rightbutton = new QPushButton(this);
  ui.pushButton_rightbutton->setObjectName(QStringLiteral("pushButton_rightbutton"));
  ui.pushButton_rightbutton->setGeometry(280, 485, 280, 60);
  ui.pushButton_rightbutton->setStyleSheet(
      ButtonStyle("btn_right.png", "btn_right_pressed.png", "2 2 2 3", "2px 2px 2px 3px"));
  ui.pushButton_rightbutton->setText(QStringLiteral("取消"));

  ui.widget_selectarea = new QWidget(this);
  ui.widget_selectarea->setObjectName(QStringLiteral("widget_selectarea"));
  ui.widget_selectarea->setGeometry(0, 70, 560, 415);
  ui.widget_selectarea->setAttribute(Qt::WA_StyledBackground);
  ui.widget_selectarea->setStyleSheet(QStringLiteral("#widget_selectarea{background:#F5F5F5;}"));

  const QString radioStyle = RadioStyle();
  for (int row = 0; row < kRows; ++row) {
    const QString number = QString::number(row + 1);
    auto* radio = new QRadioButton(ui.widget_selectarea);
    radio->setObjectName(QStringLiteral("radioButton_") + number);
    radio->setGeometry(70, RowTop(row), 40, 40);
    radio->setLayoutDirection(Qt::LeftToRight);
    radio->setStyleSheet(radioStyle);
    // Row 0 starts checked, so the exclusive group has a mark before the first list arrives.
    radio->setChecked(row == 0);
    ui.radioButton[row] = radio;

    auto* image = new QLabel(ui.widget_selectarea);
    image->setObjectName(QStringLiteral("label_micimg_") + number);
    image->setGeometry(110, RowTop(row), 40, 40);
    image->setStyleSheet(QStringLiteral("image:url(%1);").arg(Picture("MicrophoneSmall.png")));
    ui.label_micimg[row] = image;

    auto* name = new QLabel(ui.widget_selectarea);
    name->setObjectName(QStringLiteral("label_micname_") + number);
    name->setGeometry(160, RowTop(row), 300, 40);
    name->setStyleSheet(QStringLiteral("font-size:24px;color:#4E5156;"));
    name->setText(QStringLiteral("Microphone"));
    ui.label_micname[row] = name;
  }
}

void MicrophoneSelection::Start() {
  // The hub callback is wrapped in _lifetime, which the destructor ends first. Call this once,
  // after construction.
  _mvpManager->_presenter->Subscribe(Model_View_ShowMicrophoneSelection,
                                     _lifetime.Wrap([this](mvp::any value) {
                                       OnMVPShowMicrophoneSelection(std::move(value));
                                     }));
  TLOG(1) << "连接MicrophoneSelection";
}

void MicrophoneSelection::OnMVPShowMicrophoneSelection(mvp::any value) {
  // Runs on whichever thread the hub calls from. Any other payload is logged with its type name
  // and dropped, and the window stays as it was.
  if (!mvp::holds<MicrophoneList>(value)) {
    TLOG(3) << "参数类型错误.类型名:" << mvp::held_type_name(value) << " | 无法显示选择麦克风窗口.";
    return;
  }
  // The list is copied into the signal's value, so the GUI thread works on its own copy.
  Q_EMIT signal_ShowMicrophoneSelection(
      OfferedMicrophones{mvp::any_cast<MicrophoneList>(value)._microphones});
}

void MicrophoneSelection::slot_ShowMicrophoneSelect(const OfferedMicrophones& offered) {
  _micList = offered.microphones;
  const int count = static_cast<int>(_micList.size());
  // Too short a list never opens the chooser. One that replaces the list of
  // the open chooser still lays out its rows, so that every row and "继续"
  // stand for a microphone of the list; with none left the chooser closes.
  if (count == 0 && isVisible()) {
    TLOG(1) << "No microphone left to choose from: the chooser closes.";
    hide();
    return;
  }
  // Cases by count: 0 while hidden does nothing; 1 while hidden does nothing, since one microphone
  // needs no question; 1 while shown is laid out again with a single row; 3 gives three rows; 8
  // gives six rows, and the last two are never offered.
  if (count == 0 || (count < 2 && !isVisible())) return;
  const int shown = std::min(count, kRows);

  // The tip states the number of offered rows, not the size of the list.
  ui.label_tip->setText(QStringLiteral("检测到%1个麦克风，请选择").arg(shown));
  for (int row = 0; row < shown; ++row) {
    ui.label_micname[row]->setText(QString::fromStdWString(_micList[row].name));
  }
  for (const MicrophoneDevice& mic : _micList) {
    TLOG(1) << "麦克风 | ID:" << WideToAnsi(mic.id) << " | Name:" << WideToAnsi(mic.name);
  }
  // Runs before placing and showing, so the window appears with its mark already set.
  MarkRemembered(shown);

  const QRect screen = platform::ui::DefaultScreenGeometry();
  // Height in use, from the count. For 2 rows it is 65·2+155 = 285 (70 title + 155 select area +
  // 60 buttons); for 6 rows it is 545, the full fixed window. Only the corner placement uses this
  // height. Rows past `shown` fall outside the shrunken select area and are clipped, along with
  // their older names.
  const int visibleHeight = 65 * shown + 155;
  move(BottomRightCorner(screen, QSize(width(), visibleHeight)));
  ui.widget_selectarea->setGeometry(0, 70, 560, 65 * shown + 25);
  ui.pushButton_lefebutton->setGeometry(0, 65 * shown + 95, 280, 60);
  ui.pushButton_rightbutton->setGeometry(280, 65 * shown + 95, 280, 60);
  show();
}

void MicrophoneSelection::MarkRemembered(int offered) {
  // Needs a non-empty _micList; slot_ShowMicrophoneSelect calls this only after ruling out an
  // empty list. An empty _currentMicId means nothing has been chosen yet in this run.
  const MicrophoneDevice& first = _micList.front();
  if (_currentMicId.empty()) {
    _currentMicId = first.id;
    ui.radioButton[0]->setChecked(true);
    TLOG(1) << "第一次选择麦克风，默认麦克风设置为第一个，name:" << WideToAnsi(first.id) << " "
            << WideToAnsi(first.name);
    return;
  }
  // Only the offered rows can be marked: a remembered microphone further down
  // the list counts as gone.
  for (int row = 0; row < offered; ++row) {
    if (_micList[row].id == _currentMicId) {
      ui.radioButton[row]->setChecked(true);
      TLOG(1) << "找到原有默认麦克风：" << " | ID:" << WideToAnsi(_micList[row].id)
              << " | Name:" << WideToAnsi(_micList[row].name);
      return;
    }
  }
  // The remembered microphone is not among the offered rows, so the first row replaces it both in
  // memory and on screen.
  _currentMicId = first.id;
  ui.radioButton[0]->setChecked(true);
  TLOG(1) << "默认麦克风已经消失，使用第一个作为默认麦克风:" << WideToAnsi(first.id) << " "
          << WideToAnsi(first.name);
}

// checkedId is the marked row's id, or -1 when none is marked; Choose rejects -1.
void MicrophoneSelection::slot_GOButtonClicked() { Choose(_buttonGroup.checkedId(), "选择的按钮是["); }

void MicrophoneSelection::slot_RadioButtonClicked(int id) { Choose(id, "用户点击按钮["); }

void MicrophoneSelection::Choose(int id, const char* logPrefix) {
  // Bounded by the rows actually offered. For example, id 4 when only 3 microphones came is logged
  // and ignored.
  const int offered = std::min(static_cast<int>(_micList.size()), kRows);
  if (id < 1 || id > offered) {
    TLOG(2) << "No microphone at the chosen row " << id << " of " << offered;
    return;
  }
  const MicrophoneDevice& mic = _micList[id - 1];
  RecordOptions options;
  options._micName = mic.name;
  options._micId = mic.id;
  // True when the user keeps the remembered microphone. It is read before _currentMicId takes the
  // new id.
  options._useDefaultMic = mic.id == _currentMicId;
  _currentMicId = mic.id;
  TLOG(1) << logPrefix << (options._useDefaultMic ? "默认]" : "自定义]") << " | ID:" << id
          << " | MicName:" << WideToAnsi(mic.name) << " | ID:" << WideToAnsi(mic.id);

  // The options go out first, then the countdown request, and the window hides last. Its Hide
  // event then sends EnableControl through eventFilter.
  _mvpManager->_presenter->Emit(View_Model_SetRecordOptions, options);
  _mvpManager->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow, RecordCountdown);
  hide();
}

void MicrophoneSelection::slot_CancelButtonClicked() {
  TLOG(1) << "用户选择放弃录制.";
  // Drops the start without sending anything to the model; the Hide event still sends
  // EnableControl.
  hide();
}

void MicrophoneSelection::closeEvent(QCloseEvent* event) {
  // The question has its own "取消"; a close is no answer.
  RefuseCloseRequest(this, event, "the microphone question waits for its answer");
}

bool MicrophoneSelection::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == this) {
    // Every showing blocks the controls and every hiding frees them, whatever the cause. So each
    // way out (a choice, cancel, or an emptied list) releases them.
    if (type == QEvent::Show) {
      _mvpManager->_presenter->AsyncEmit(View_ViewModel_ControlMsg, DisableControl);
    } else if (type == QEvent::Hide) {
      _mvpManager->_presenter->AsyncEmit(View_ViewModel_ControlMsg, EnableControl);
    }
  }
  // The choice is made by pointer only.
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) return true;
  return QWidget::eventFilter(watched, event);
}
