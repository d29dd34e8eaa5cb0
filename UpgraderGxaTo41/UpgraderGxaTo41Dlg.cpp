/*
 * Is the notice window. The constructor builds a frameless, translucent, always-on-top tool window
 * with two labels over a background image. Watch starts the timer that drives UpdateUI. UpdateUI
 * keeps the window hidden until the check status is known, closes at once unless that status is
 * kFlasherOldRelease, then shows the window and arms a 300 s close. While shown, UpdateUI grows
 * dots until an update status is known, then shows the result and arms a 5 s close. Close stops
 * everything and calls exitProgram_.
 */
#include "UpgraderGxaTo41/UpgraderGxaTo41Dlg.h"

#include <chrono>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFrame>

#include "UpgraderGxaTo41/GaxUpdater.h"
#include "platform/clock/sleeper.h"
#include "platform/log/logging.h"
#include "platform/ui/screen.h"

namespace {

// The 200 ms, 5000 ms and 300000 ms delays all go through SystemSleeper's Scaled, so they follow
// its scaling.
int ScaledMilliseconds(int milliseconds) {
  return static_cast<int>(
      platform::clock::SystemSleeper().Scaled(std::chrono::milliseconds(milliseconds)).count());
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry, const char* text,
                  const char* style) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setText(QCoreApplication::translate("UpgraderGxaTo41Class", text));
  label->setStyleSheet(QString::fromUtf8(style));
  label->setAlignment(Qt::AlignCenter);
  QFont font(QString::fromUtf8("微软雅黑"));
  font.setWeight(QFont::Normal);
  label->setFont(font);
  return label;
}

}  // namespace

UpgraderGxaTo41Dlg::UpgraderGxaTo41Dlg(std::function<void(int)> exitProgram, QWidget* parent)
    : QMainWindow(parent), exitProgram_(std::move(exitProgram)) {
  if (!exitProgram_) exitProgram_ = [](int code) { QCoreApplication::exit(code); };
  const QString translation = QDir(QCoreApplication::applicationDirPath()).filePath("upgradergxato41_zh.qm");
  // When the .qm file is missing or fails to load, the labels keep their source texts.
  if (translator_.load(translation)) QCoreApplication::installTranslator(&translator_);

  resize(314, 129);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("UpgraderGxaTo41"));
  setStyleSheet(QString());
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setStyleSheet(QStringLiteral(
      "#frame\n{\nborder-image: url(:/UpgraderGxaTo41/Resources/bg_mid.png);\n}\n"));
  setCentralWidget(frame);
  subject_ = MakeLabel(frame, "label_subject", QRect(90, 30, 141, 20), "系统快速升级中",
                       "font:15px \"微软雅黑\";;\ncolor: #FFFFFF;\nline-height: 14px;");
  content_ = MakeLabel(frame, "label_content", QRect(10, 55, 291, 51), "触摸暂停使用，预计1分钟，请勿断电",
                       "font:16px \"微软雅黑\";;\ncolor: #FFFFFF;\nline-height: 16px;");
  connect(&timer_, &QTimer::timeout, this, &UpgraderGxaTo41Dlg::UpdateUI);
}

void UpgraderGxaTo41Dlg::Watch(GaxUpdater* updater) {
  updater_ = updater;
  timer_.start(ScaledMilliseconds(200));
}

void UpgraderGxaTo41Dlg::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  const QRect area = platform::ui::DesktopWorkArea();
  // right() and bottom() are inclusive, hence the + 1: with a 314-wide window and a work area
  // whose right edge is 1919, x is 1606 and the window ends at 1919.
  move(area.right() - width() + 1, area.bottom() - height() + 1);
}

void UpgraderGxaTo41Dlg::ArmClose(int milliseconds) {
  QTimer::singleShot(ScaledMilliseconds(milliseconds), this, &UpgraderGxaTo41Dlg::Close);
}

void UpgraderGxaTo41Dlg::UpdateUI() {
  if (updater_ == nullptr || closed_) return;
  if (isHidden()) {
    // Nothing happens until the worker has stored the check status.
    if (!updater_->m_checkKnown.load()) return;
    if (updater_->m_checkStatus.load() != kFlasherOldRelease) {
      Close();
      return;
    }
    // closeArmed_ keeps the 300 s close from being armed twice.
    if (closeArmed_) return;
    show();
    closeArmed_ = true;
    ArmClose(300000);
    return;
  }
  const bool updateKnown = updater_->m_updateKnown.load();
  const std::int32_t update = updater_->m_updateStatus.load();
  const char* result = nullptr;
  if (updateKnown) {
    // Statuses not listed here, such as kStatusUnknown or 0x28E10003, leave result null, so the
    // dots go on.
    switch (update) {
      case 0x28E10000: result = "Success_VazuzuriDu41 !"; break;
      case 0x28E10004: result = "Failed_TransferError !"; break;
      case 0x28E10005: result = "Failed_TimeOut !"; break;
      case 0x28E10006: result = "Failed_NotFindFirmware !"; break;
      case 0x28E10007: result = "Failed_StaysInDfu !"; break;
      default: break;
    }
  }
  if (result != nullptr) {
    if (content_->text() != QLatin1String(result)) TLOG(1) << "shown:" << result;
    content_->setText(QString::fromLatin1(result));
  } else {
    const QString text = content_->text();
    // Dots cycle: the text gains one '.' per tick, and once it holds three it is replaced by a
    // message that has none.
    content_->setText(text.count('.') >= 3 ? QStringLiteral("Do not shutdown,it's on the upgrade")
                                           : text + '.');
  }
  // The 5 s close is armed once, as soon as any update status is known, whether or not it was
  // shown.
  if (updateKnown && !resultCloseArmed_) {
    resultCloseArmed_ = true;
    ArmClose(5000);
  }
}

void UpgraderGxaTo41Dlg::Close() {
  // Both the 300 s and the 5 s timers may fire; closed_ makes only the first Close act, so
  // exitProgram_ runs once.
  if (closed_) return;
  closed_ = true;
  timer_.stop();
  close();
  exitProgram_(0);
}
