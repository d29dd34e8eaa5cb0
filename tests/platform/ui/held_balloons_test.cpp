// The tray icon's balloons wait while the top layer says the screen is
// locked, and the newest held one is shown once the lock is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QRect>
#include <QString>

#include "platform/ui/top_layer.h"
#include "platform/ui/tray_icon.h"

namespace {

const QRect kFullScreen(0, 0, 1920, 1080);
const QRect kTimer(1700, 20, 200, 60);
constexpr bool kUnmanaged = true;

struct Held {
  platform::ui::SimulatedStacking stacking;
  platform::ui::RecordingTrayIcon* shown = nullptr;
  std::unique_ptr<platform::ui::TrayIcon> icon;

  Held() {
    auto recording = std::make_unique<platform::ui::RecordingTrayIcon>();
    shown = recording.get();
    icon = std::make_unique<platform::ui::BalloonsHeldWhileLocked>(std::move(recording), stacking);
  }

  void Balloon(const char* text) {
    icon->ShowMessage(QStringLiteral("TavixRecorder"), QString::fromUtf8(text), QSystemTrayIcon::Information,
                      10000);
  }

  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const platform::ui::TrayMessage& message : shown->messages()) texts.push_back(message.text);
    return texts;
  }
};

TEST(BalloonsHeldWhileLockedTest, WithoutALockABalloonIsShownAtOnceAsAskedFor) {
  Held held;
  held.stacking.Show(9, kFullScreen);
  held.Balloon("麦克风连接已经恢复");
  ASSERT_EQ(held.shown->messages().size(), 1u);
  const platform::ui::TrayMessage& message = held.shown->messages()[0];
  EXPECT_EQ(message.title, QStringLiteral("TavixRecorder"));
  EXPECT_EQ(message.text, QString::fromUtf8("麦克风连接已经恢复"));
  EXPECT_EQ(message.icon, QSystemTrayIcon::Information);
  EXPECT_EQ(message.milliseconds, 10000);
}

// How a lock comes and goes: a locker's cover holding the keyboard and the
// pointer over a kept window, or the desktop's word with nothing kept.
struct LockCase {
  const char* name;
  void (*lock)(platform::ui::SimulatedStacking&);
  void (*unlock)(platform::ui::SimulatedStacking&);
};

class BalloonsHeldWhileLockedCases : public ::testing::TestWithParam<LockCase> {};

TEST_P(BalloonsHeldWhileLockedCases, NoneIsShownUntilTheLockGoesThenOnlyTheNewest) {
  Held held;
  held.stacking.Show(9, kFullScreen);
  GetParam().lock(held.stacking);
  ASSERT_TRUE(held.stacking.ScreenLocked());

  held.Balloon("麦克风连接已经消失");
  held.Balloon("麦克风连接已经恢复");
  EXPECT_TRUE(held.Texts().empty());

  GetParam().unlock(held.stacking);
  ASSERT_FALSE(held.stacking.ScreenLocked());
  EXPECT_EQ(held.Texts(), (std::vector<QString>{QString::fromUtf8("麦克风连接已经恢复")}));

  // Shown once: once its time is over, a later lock and unlock shows
  // nothing held, and balloons after the lock are shown at once again.
  held.shown->MessageTimedOut();
  GetParam().lock(held.stacking);
  GetParam().unlock(held.stacking);
  EXPECT_EQ(held.Texts().size(), 1u);
  held.Balloon("录制已结束");
  EXPECT_EQ(held.Texts().size(), 2u);
}

// A balloon still on the screen when the lock comes is taken off it (it may
// lie above the locker) and shown again once the lock is gone; one whose
// time was over stays gone.
TEST_P(BalloonsHeldWhileLockedCases, ABalloonOnTheScreenAsTheLockComesIsTakenOffAndShownAfter) {
  for (const bool timedOut : {false, true}) {
    SCOPED_TRACE(timedOut ? "its time over" : "still shown");
    Held held;
    held.stacking.Show(9, kFullScreen);
    held.Balloon("麦克风连接已经恢复");
    ASSERT_TRUE(held.shown->messageShown());
    if (timedOut) held.shown->MessageTimedOut();

    GetParam().lock(held.stacking);
    ASSERT_TRUE(held.stacking.ScreenLocked());
    EXPECT_FALSE(held.shown->messageShown());

    GetParam().unlock(held.stacking);
    if (timedOut) {
      EXPECT_EQ(held.Texts().size(), 1u);
      EXPECT_FALSE(held.shown->messageShown());
    } else {
      EXPECT_EQ(held.Texts(), (std::vector<QString>{QString::fromUtf8("麦克风连接已经恢复"),
                                                    QString::fromUtf8("麦克风连接已经恢复")}));
      EXPECT_TRUE(held.shown->messageShown());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, BalloonsHeldWhileLockedCases,
    ::testing::Values(
        LockCase{"Locker",
                 [](platform::ui::SimulatedStacking& stacking) {
                   if (!stacking.IsKept(1)) {
                     stacking.Keep(1);
                     stacking.Show(1, kTimer);
                   }
                   stacking.Show(8, kFullScreen, kUnmanaged);
                   stacking.SetInputHeld(true);
                 },
                 [](platform::ui::SimulatedStacking& stacking) {
                   stacking.Hide(8);
                   stacking.SetInputHeld(false);
                 }},
        LockCase{"DesktopWord",
                 [](platform::ui::SimulatedStacking& stacking) { stacking.SetDesktopSaysLocked(true); },
                 [](platform::ui::SimulatedStacking& stacking) { stacking.SetDesktopSaysLocked(false); }}),
    [](const ::testing::TestParamInfo<LockCase>& lock) { return std::string(lock.param.name); });

}  // namespace
