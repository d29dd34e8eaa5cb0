/*
 * Tests the desktop facilities under a QApplication on Qt's offscreen platform: screen and
 * work-area geometry, opening folders, folder prompts, tray icons, desktop notices and keeping Qt
 * off the session bus. Most facilities are checked three ways: the real answer, the answer under
 * TAVIX_PLATFORM=sim (set by SimulatedDesktop while it lives), and the answer from a
 * Set...ForTesting hook, which each test clears with nullptr afterwards. Notices go over private
 * dbus-daemon buses. Dialogs are answered by an application-wide event filter that acts once the
 * dialog is shown.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "platform/ui/desktop_notifier.h"
#include "platform/ui/folder_opener.h"
#include "platform/ui/folder_prompt.h"
#include "platform/ui/screen.h"
#include "platform/ui/toolkit_session_bus.h"
#include "platform/ui/tray_icon.h"
#include "tests/support/child_process.h"
#include "tests/support/machine_folders.h"
#include "tests/support/notification_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/session_bus.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempFolder;

// The simulated desktop (TAVIX_PLATFORM=sim) while it lives.
class SimulatedDesktop : public testsupport::ScopedEnvironment {
 public:
  SimulatedDesktop() : ScopedEnvironment("TAVIX_PLATFORM", "sim") {}
};

TEST(DesktopScreenTest, RealScreenIsTheDefaultScreenWithoutATaskbarOffscreen) {
  const QRect screen = platform::ui::DefaultScreenGeometry();
  EXPECT_FALSE(screen.isEmpty());
  EXPECT_EQ(screen, QGuiApplication::primaryScreen()->geometry());
  // The offscreen platform has no taskbar, so none is found.
  EXPECT_FALSE(platform::ui::FindTaskbarRect().has_value());
}

TEST(DesktopScreenTest, SimulationAndReplacementsAnswerInstead) {
  {
    // The simulation is ended before the hooks below are set, so each source of answers is checked
    // on its own.
    SimulatedDesktop sim;
    // The simulation reports a fixed 1920x1080 screen.
    EXPECT_EQ(platform::ui::DefaultScreenGeometry(), QRect(0, 0, 1920, 1080));
    EXPECT_FALSE(platform::ui::FindTaskbarRect().has_value());
  }
  // Once a hook is set, it answers in place of the real screen.
  platform::ui::SetScreenGeometryForTesting([] { return QRect(0, 0, 1280, 720); });
  platform::ui::SetTaskbarLocatorForTesting(
      []() -> std::optional<QRect> { return QRect(0, 680, 1280, 40); });
  EXPECT_EQ(platform::ui::DefaultScreenGeometry(), QRect(0, 0, 1280, 720));
  EXPECT_EQ(platform::ui::FindTaskbarRect(), QRect(0, 680, 1280, 40));
  // Passing nullptr removes a hook, and the real geometry comes back, as the next check shows.
  platform::ui::SetScreenGeometryForTesting(nullptr);
  platform::ui::SetTaskbarLocatorForTesting(nullptr);
  EXPECT_EQ(platform::ui::DefaultScreenGeometry(), QGuiApplication::primaryScreen()->geometry());
}

TEST(DesktopScreenTest, WorkAreaIsTheAvailablePartOfTheScreen) {
  EXPECT_EQ(platform::ui::DesktopWorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
  {
    SimulatedDesktop sim;
    // Under the simulation the work area is the whole simulated screen, with nothing taken away
    // for a taskbar.
    EXPECT_EQ(platform::ui::DesktopWorkArea(), QRect(0, 0, 1920, 1080));
  }
  platform::ui::SetWorkAreaForTesting([] { return QRect(0, 0, 1280, 680); });
  EXPECT_EQ(platform::ui::DesktopWorkArea(), QRect(0, 0, 1280, 680));
  platform::ui::SetWorkAreaForTesting(nullptr);
}

struct OpenerCase {
  std::string folder;
  // The command is compared whole, program name included.
  std::vector<std::string> command;  // empty: nothing to start
};

TEST(FolderOpenerTest, FolderIsOneAbsoluteArgumentOfTheOpener) {
  // The default drive answers for both d: and D:, so the case of the drive letter makes no
  // difference.
  const testsupport::TemporaryDrive drive;
  // TAVIX_DRIVE_Q is held at nullptr here, and the q: case is expected to give no command.
  const testsupport::ScopedEnvironment noDrive("TAVIX_DRIVE_Q", nullptr);
  const std::string cwd = QDir::currentPath().toStdString();
  // Quotes, semicolons and "rm -rf" stay literal inside one argument. "-rf" becomes an absolute
  // path under the working folder, so it cannot be taken for an option. "/srv/../srv/x" is
  // normalised to "/srv/x". UNC paths and the empty string give no command.
  const OpenerCase cases[] = {
      {"d:\\TavixRecorder", {"xdg-open", drive.path() + "/TavixRecorder"}},
      {"D:\\a b\\\"c\"; rm -rf x", {"xdg-open", drive.path() + "/a b/\"c\"; rm -rf x"}},
      {"-rf", {"xdg-open", cwd + "/-rf"}},
      {"/srv/../srv/x", {"xdg-open", "/srv/x"}},
      {"q:\\TavixRecorder", {}},
      {"\\\\server\\share", {}},
      {"", {}},
  };
  for (const OpenerCase& c : cases) {
    EXPECT_EQ(platform::ui::FolderOpenerCommand(c.folder), c.command) << c.folder;
  }
  // When no command can be built, OpenFolder reports false.
  EXPECT_FALSE(platform::ui::OpenFolder("q:\\TavixRecorder"));
}

TEST(FolderOpenerTest, OpenerReceivesExactlyThePath) {
  TempFolder bin;
  const testsupport::TemporaryDrive drive('E');
  const std::string out = bin.path() + "/arguments";
  {
    std::ofstream script(bin.path() + "/xdg-open");
    // The script writes its argument count and its first argument to a .tmp file and then renames
    // it, so the wait below never reads a half-written file.
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$TAVIX_TEST_OUT.tmp\"\n"
              "mv \"$TAVIX_TEST_OUT.tmp\" \"$TAVIX_TEST_OUT\"\n";
  }
  chmod((bin.path() + "/xdg-open").c_str(), 0755);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  testsupport::ScopedEnvironment environment;
  // The test folder is put first on PATH, so its xdg-open is found before any real one.
  environment.Set("PATH", bin.path() + ":" + oldPath);
  environment.Set("TAVIX_TEST_OUT", out);

  // If this path passed through a shell, the $(...) and the backticks would run. An argument count
  // of 1 shows that it arrives as a single argument.
  EXPECT_TRUE(platform::ui::OpenFolder("E:\\录制 $(touch x); `id`"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !testsupport::ReadFile(out).empty(); }, 10s));
  EXPECT_EQ(testsupport::ReadFile(out), "1\n" + drive.path() + "/录制 $(touch x); `id`\n");
}

TEST(FolderOpenerTest, SimulationKeepsTheFolderAndStartsNothing) {
  SimulatedDesktop sim;
  const testsupport::TemporaryDrive drive;
  // With PATH pointing nowhere, no real opener could start even if the simulation tried to start
  // one.
  const testsupport::ScopedEnvironment noOpener("PATH", "/nonexistent");
  // The simulation keeps every folder of the process: this case's come after the earlier ones.
  const std::size_t before = platform::ui::SimulatedOpenedFolders().size();
  EXPECT_TRUE(platform::ui::OpenFolder("d:\\x"));
  const std::vector<std::string> opened = platform::ui::SimulatedOpenedFolders();
  ASSERT_GE(opened.size(), before);
  // d:\x is kept as the mapped drive path, not as the text that was typed.
  EXPECT_EQ(std::vector<std::string>(opened.begin() + before, opened.end()),
            std::vector<std::string>{drive.path() + "/x"});
}

// Acts on the next folder dialog once it is on the screen, however long the
// machine takes to show it: the answer is given from the dialog's own loop.
class OnFolderDialogShown : public QObject {
 public:
  // The filter is installed on the application, so it also sees dialogs that Ask creates later.
  explicit OnFolderDialogShown(std::function<void(QFileDialog*)> act) : act_(std::move(act)) {
    QApplication::instance()->installEventFilter(this);
  }
  // The filter is removed on destruction, so dialogs in later tests are left alone.
  ~OnFolderDialogShown() override { QApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QFileDialog*>(watched);
    // act_ is moved out and cleared, so only the first dialog shown is acted on. singleShot(0,
    // dialog) runs the action on a later turn of the event loop that is running while the dialog
    // is open, and Qt drops the call if the dialog is destroyed first.
    if (dialog != nullptr && event->type() == QEvent::Show && act_) {
      QTimer::singleShot(0, dialog, [dialog, act = std::move(act_)] { act(dialog); });
      act_ = nullptr;
    }
    // Returning false lets the show event carry on to the dialog.
    return false;
  }

 private:
  std::function<void(QFileDialog*)> act_;
};

TEST(FolderPromptTest, DialogAsksForAFolderUnderItsTitleAndMayBeDismissed) {
  auto prompt = platform::ui::CreateFolderPrompt(QStringLiteral("请您选择磁盘空间大于3G的磁盘"));
  QString title;
  bool directories = false;
  {
    const OnFolderDialogShown refuse([&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      directories = dialog->fileMode() == QFileDialog::Directory &&
                    dialog->acceptMode() == QFileDialog::AcceptOpen;
      dialog->reject();
    });
    // Rejecting the dialog makes Ask return no value.
    EXPECT_FALSE(prompt->Ask().has_value());
  }
  // The title given to CreateFolderPrompt becomes the dialog's window title unchanged.
  EXPECT_EQ(title, "请您选择磁盘空间大于3G的磁盘");
  EXPECT_TRUE(directories);
}

struct DialogAnswerCase {
  const char* what;
  bool videosFolder;    // the home folder has one
  std::string typed;    // "": Return on the empty name field
  std::string answer;   // below the home folder unless absolute
};

TEST(FolderPromptTest, DialogOpensInTheUsersFoldersAndGivesWhatIsChosen) {
  TempFolder chosen;
  const DialogAnswerCase cases[] = {
      {"Return with a videos folder", true, "", "Videos"},
      {"Return without one", false, "", ""},
      {"a folder typed", true, chosen.path(), chosen.path()},
  };
  for (const DialogAnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh home folder, so whether a Videos folder exists is decided by the case
    // alone.
    TempFolder home;
    testsupport::ScopedEnvironment environment;
    environment.Set("HOME", home.path());
    environment.Set("XDG_CONFIG_HOME", home.path() + "/.config");  // no user-dirs file
    if (c.videosFolder) {
      ASSERT_TRUE(QDir(QString::fromStdString(home.path())).mkdir("Videos"));
    }
    auto prompt = platform::ui::CreateFolderPrompt(QStringLiteral("请您选择磁盘空间大于3G的磁盘"));

    const OnFolderDialogShown answer([&](QFileDialog* dialog) {
      // As a user does: the folder typed into the name field, then Return.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      // If there is no name field, the dialog is rejected so that Ask still returns and the test
      // fails instead of hanging.
      if (name == nullptr) {
        ADD_FAILURE() << "the folder dialog has no name field";
        dialog->reject();
        return;
      }
      name->setFocus();
      name->setText(QString::fromStdString(c.typed));
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
      // sendEvent delivers the key press and release synchronously, so the check that follows sees
      // their effect.
      QApplication::sendEvent(name, &press);
      QApplication::sendEvent(name, &release);
      // A dialog that is still visible was not answered by Return, so it is closed here to let Ask
      // return.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "Return did not answer the dialog";
        dialog->reject();
      }
    });
    const auto given = prompt->Ask();
    ASSERT_TRUE(given.has_value());
    // An empty answer means the home folder itself, a relative answer is joined to home, and an
    // absolute one is kept. For example, the first case expects home.path() + "/Videos".
    const std::string expected =
        c.answer.empty() ? home.path()
                         : c.answer[0] == '/' ? c.answer : home.path() + "/" + c.answer;
    EXPECT_EQ(given->toStdString(), expected);
  }
}

TEST(FolderPromptTest, SimulationAnswersAtOnce) {
  SimulatedDesktop sim;
  setenv("TAVIX_SIM_FOLDER", "/srv/recordings", 1);
  EXPECT_EQ(platform::ui::CreateFolderPrompt("t")->Ask(), QStringLiteral("/srv/recordings"));
  unsetenv("TAVIX_SIM_FOLDER");
  // Without TAVIX_SIM_FOLDER, the simulated prompt answers with Qt's temporary folder.
  EXPECT_EQ(platform::ui::CreateFolderPrompt("t")->Ask(), QDir::tempPath());
}

TEST(TrayBackendTest, SimulationRecordsWhatItIsAsked) {
  SimulatedDesktop sim;
  auto icon = platform::ui::CreateTrayIcon();
  // Under the simulation, CreateTrayIcon gives the recording kind, which lets the test read back
  // its calls.
  auto* recording = dynamic_cast<platform::ui::RecordingTrayIcon*>(icon.get());
  ASSERT_NE(recording, nullptr);
  icon->SetVisible(true);
  icon->ShowMessage("t", "x", QSystemTrayIcon::Information, 10000);
  EXPECT_TRUE(recording->visible());
  ASSERT_EQ(recording->messages().size(), 1u);
  // The display time passed to ShowMessage is recorded unchanged.
  EXPECT_EQ(recording->messages()[0].milliseconds, 10000);
}

// This test expects only that making, showing and messaging the icon return normally with no
// notification area present.
TEST(TrayBackendTest, RealIconCanBeMadeWithoutANotificationArea) {
  auto icon = platform::ui::CreateTrayIcon();
  EXPECT_EQ(dynamic_cast<platform::ui::RecordingTrayIcon*>(icon.get()), nullptr);
  icon->SetVisible(true);
  icon->ShowMessage("t", "x", QSystemTrayIcon::Information, 10);
}

// Turns the event loop until the condition holds, at most 30 s.
bool PumpUntil(const std::function<bool()>& condition) {
  return testsupport::WaitUntil(
      [&] {
        // The event loop is turned on each poll so that queued callbacks can run and change the
        // condition.
        QCoreApplication::processEvents();
        return condition();
      },
      30s);
}

struct NoticeOutcome {
  bool done = false;
  bool shown = false;
  QString failure;
};

// Hands one notice to a notifier of the session bus and waits for its outcome.
NoticeOutcome NotifyOnce() {
  auto notifier = platform::ui::CreateSessionBusNotifier();
  NoticeOutcome outcome;
  notifier->Notify(QStringLiteral("TavixRecorder"), QStringLiteral("录制未能开始，请稍后重试。"),
                   QSystemTrayIcon::Information, 10000, [&](bool shown, const QString& failure) {
                     outcome = {true, shown, failure};
                   });
  EXPECT_TRUE(PumpUntil([&] { return outcome.done; }));
  return outcome;
}

TEST(DesktopNotifierTest, NoticeReachesTheSessionBusNotificationService) {
  // The private bus, the fake notification service and DBUS_SESSION_BUS_ADDRESS together point the
  // notifier at a service the test can inspect.
  const testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testsupport::NotificationService service(bus.address());
  ASSERT_TRUE(service.registered());
  const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

  const NoticeOutcome outcome = NotifyOnce();
  EXPECT_TRUE(outcome.shown) << outcome.failure.toStdString();
  ASSERT_EQ(service.notices().size(), 1u);
  const auto& notice = service.notices()[0];
  EXPECT_EQ(notice.summary, "TavixRecorder");
  EXPECT_EQ(notice.body, "录制未能开始，请稍后重试。");
  // The Information level is sent as the "dialog-information" icon.
  EXPECT_EQ(notice.appIcon, "dialog-information");
  EXPECT_EQ(notice.appName, QCoreApplication::applicationName());
  // The display time passed to Notify reaches the service as its expire timeout.
  EXPECT_EQ(notice.expireTimeout, 10000);
}

TEST(DesktopNotifierTest, WithoutServiceOrBusTheNoticeFailsWithAReason) {
  using testsupport::WithoutNotifications;
  // Both kinds are covered: a bus with no notification service, and no bus at all.
  for (WithoutNotifications kind : {WithoutNotifications::BusWithoutService, WithoutNotifications::NoBus}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const testsupport::SessionWithoutNotifications place(kind);
    ASSERT_FALSE(place.address().empty()) << "dbus-daemon did not start";
    const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", place.address().c_str());
    const NoticeOutcome outcome = NotifyOnce();
    EXPECT_FALSE(outcome.shown);
    EXPECT_FALSE(outcome.failure.isEmpty());
  }
}

// A bus that takes the connection and never answers (its daemon stopped by
// its pid) costs the notices and nothing else: the caller goes on at once,
// every notice is given up with a reason, and the notifier goes without
// waiting for its thread, nor answers after it.
TEST(DesktopNotifierTest, ABusThatHoldsItsConnectionCostsOnlyTheNotices) {
  testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // The bus is paused before the notifier is made, so the notifier's first calls already meet the
  // stalled bus.
  bus.Pause();
  auto notifier = platform::ui::CreateSessionBusNotifier();
  constexpr int kNotices = 12;
  int givenUp = 0;
  for (int i = 0; i < kNotices; ++i) {
    notifier->Notify(QStringLiteral("TavixRecorder"), QString::number(i),
                     QSystemTrayIcon::Information, 10000, [&](bool shown, const QString& failure) {
                       // A notice counts only when it is given up with a non-empty reason.
                       if (!shown && !failure.isEmpty()) ++givenUp;
                     });
  }
  // All twelve must be given up within the 30 s that PumpUntil allows, while this thread keeps
  // turning its event loop.
  EXPECT_TRUE(PumpUntil([&] { return givenUp == kNotices; }));

  notifier->Notify(QStringLiteral("TavixRecorder"), QStringLiteral("late"),
                   QSystemTrayIcon::Information, 10000,
                   [](bool, const QString&) { ADD_FAILURE() << "an answer after the notifier went"; });
  notifier.reset();
  // Events are turned once more so that an answer already queued would show up here.
  QCoreApplication::processEvents();
  bus.Continue();
}

// Qt's own code finds no session bus, however well the desktop's answers,
// and what child programs are given is left as it was. (Qt keeps its
// connection for the process's life: no other case here uses it.)
TEST(ToolkitSessionBusTest, QtsOwnCodeFindsNoSessionBus) {
  const testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // This is called while the environment points at a live bus, so a failure here cannot come from
  // a missing bus.
  platform::ui::KeepToolkitOffSessionBus();
  EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
  // The variable is left unchanged, so child programs still receive the bus address.
  EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString(), bus.address());
  // Notices still reach the bus, on a connection of their own.
  testsupport::NotificationService service(bus.address());
  ASSERT_TRUE(service.registered());
  // The notice arrives even though Qt's own session-bus connection was refused above.
  EXPECT_TRUE(NotifyOnce().shown);
  EXPECT_EQ(service.notices().size(), 1u);
}

TEST(DesktopNotifierTest, SimulationRecordsTheNotice) {
  SimulatedDesktop sim;
  auto notifier = platform::ui::CreateDesktopNotifier();
  auto* recording = dynamic_cast<platform::ui::RecordingDesktopNotifier*>(notifier.get());
  ASSERT_NE(recording, nullptr);
  bool shown = false;
  notifier->Notify("t", "x", QSystemTrayIcon::Information, 10000,
                   [&](bool ok, const QString&) { shown = ok; });
  // In the simulation the callback runs inside Notify, so no event loop is needed before checking.
  EXPECT_TRUE(shown);
  ASSERT_EQ(recording->notices().size(), 1u);
  EXPECT_EQ(recording->notices()[0].text, "x");
}

}  // namespace

int main(int argc, char* argv[]) {
  // The last argument of 0 keeps any platform the caller has already chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest runs first and takes its own flags out of argv, so QApplication receives only
  // what is left.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
