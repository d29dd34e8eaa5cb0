/*
 * Tests the upgrader's notice dialog against a GaxUpdater whose check and update results are
 * written by hand instead of coming from a flasher run. Each test builds a Fixture, sets a status
 * and its known flag, then calls UpdateUI, which the tests use as one tick: it decides whether to
 * show or leave, advances the progress dots and shows the update's result. Leaving is observed
 * only through the exit callback, whose codes collect in exits.
 */
#include "UpgraderGxaTo41/UpgraderGxaTo41Dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>

#include "UpgraderGxaTo41/GaxUpdater.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so folder exists before updater takes its path and exits
// exists before the dialog's callback can use it; Watch runs in the constructor body, after all of
// them.
struct Fixture {
  testsupport::TempFolder folder;
  GaxUpdater updater{folder.path(), ""};
  std::vector<int> exits;
  UpgraderGxaTo41Dlg dialog{[this](int code) { exits.push_back(code); }};

  Fixture() { dialog.Watch(&updater); }

  void Check(std::int32_t status) {
    updater.m_checkStatus = status;
    updater.m_checkKnown = true;
  }
  void Update(std::int32_t status) {
    updater.m_updateStatus = status;
    updater.m_updateKnown = true;
  }
  // Processes Qt events on each poll, since nothing else turns the event loop here; returns false
  // if no exit code arrives within 10 s.
  bool WaitForExit() {
    return testsupport::WaitUntil(
        [this] {
          QApplication::processEvents();
          return !exits.empty();
        },
        10s);
  }
};

TEST(UpgraderDialog, FormIsTheSmallFramelessNotice) {
  Fixture f;
  EXPECT_EQ(f.dialog.size(), QSize(314, 129));
  EXPECT_EQ(f.dialog.windowTitle(), "UpgraderGxaTo41");
  EXPECT_TRUE(f.dialog.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(f.dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(f.dialog.testAttribute(Qt::WA_TranslucentBackground));
  auto* frame = f.dialog.findChild<QFrame*>("frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->styleSheet().contains("bg_mid.png"));
  auto* subject = f.dialog.findChild<QLabel*>("label_subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_EQ(subject->text(), QString::fromUtf8("系统快速升级中"));
  EXPECT_EQ(subject->geometry(), QRect(90, 30, 141, 20));
  EXPECT_EQ(f.dialog.Content()->objectName(), "label_content");
  EXPECT_EQ(f.dialog.Content()->text(), QString::fromUtf8("触摸暂停使用，预计1分钟，请勿断电"));
  EXPECT_EQ(f.dialog.Content()->geometry(), QRect(10, 55, 291, 51));
}

// An unknown check keeps it waiting with no exit; each known result listed other than the old
// release, including -1 and the unknown value itself, makes it leave with code 0 while staying
// hidden.
TEST(UpgraderDialog, HiddenItWaitsForTheCheckAndLeavesOnAnyOtherResult) {
  struct Case {
    bool known;
    std::int32_t check;
    bool exits;
  } cases[] = {{false, kStatusUnknown, false},
               {true, -1, true},
               {true, kStatusUnknown, true},  // the flasher could not be started
               {true, kFlasherCurrentRelease, true},
               {true, 0x1FF70000, true}};
  for (const auto& c : cases) {
    Fixture f;
    if (c.known) f.Check(c.check);
    f.dialog.UpdateUI();
    EXPECT_TRUE(f.dialog.isHidden());
    EXPECT_EQ(f.exits, c.exits ? std::vector<int>{0} : std::vector<int>{}) << c.check;
  }
}

TEST(UpgraderDialog, OldReleaseShowsItAtTheWorkAreasCornerUntilItsTimeIsUp) {
  Fixture f;
  f.Check(kFlasherOldRelease);
  f.dialog.UpdateUI();
  ASSERT_TRUE(f.dialog.isVisible());
  // bottomRight of a QRect is one pixel in from its edge, so a frame ending at the 1920 x 1080
  // corner gives 1919, 1079.
  EXPECT_EQ(f.dialog.frameGeometry().bottomRight(), QPoint(1919, 1079));
  EXPECT_TRUE(f.exits.empty());
  ASSERT_TRUE(f.WaitForExit()) << "the 300 s limit (scaled) closes it";
  EXPECT_EQ(f.exits, std::vector<int>{0});
  EXPECT_FALSE(f.dialog.isVisible());
}

// Each tick adds a dot up to three; the next switches to the English notice, which then takes dots
// again.
TEST(UpgraderDialog, ProgressDotsThenTheUpdatesResultAndCloseSoonAfter) {
  Fixture f;
  f.Check(kFlasherOldRelease);
  f.dialog.UpdateUI();
  const QString start = f.dialog.Content()->text();
  const QString expected[] = {start + ".", start + "..", start + "...",
                              "Do not shutdown,it's on the upgrade",
                              "Do not shutdown,it's on the upgrade."};
  for (const auto& text : expected) {
    f.dialog.UpdateUI();
    EXPECT_EQ(f.dialog.Content()->text(), text);
  }

  struct Case {
    std::int32_t update;
    QString text;
  } cases[] = {{0x28E10000, "Success_VazuzuriDu41 !"},
               {0x28E10004, "Failed_TransferError !"},
               {0x28E10005, "Failed_TimeOut !"},
               {0x28E10007, "Failed_StaysInDfu !"},
               {0x28E10006, "Failed_NotFindFirmware !"},
               {0x28E10003, QString::fromUtf8("触摸暂停使用，预计1分钟，请勿断电.")},
               {kStatusUnknown, QString::fromUtf8("触摸暂停使用，预计1分钟，请勿断电.")}};
  // A fresh Fixture per case; one tick shows the dialog before the update result is set. Codes
  // without their own text, such as 0x28E10003 and the unknown value, leave the notice with just
  // its first dot.
  for (const auto& c : cases) {
    Fixture g;
    g.Check(kFlasherOldRelease);
    g.dialog.UpdateUI();
    g.Update(c.update);
    g.dialog.UpdateUI();
    EXPECT_EQ(g.dialog.Content()->text(), c.text);
    EXPECT_TRUE(g.exits.empty());
    ASSERT_TRUE(g.WaitForExit()) << "closes 5 s (scaled) after the result";
    EXPECT_EQ(g.exits, std::vector<int>{0});
  }
}

// The second Close and the later tick add nothing: exits holds a single 0.
TEST(UpgraderDialog, CloseEndsTheProgramOnce) {
  Fixture f;
  f.dialog.Close();
  f.dialog.Close();
  f.dialog.UpdateUI();
  EXPECT_EQ(f.exits, std::vector<int>{0});
}

}  // namespace
