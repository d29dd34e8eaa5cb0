/*
 * Tests the tray icon wrapper built on an MvpManager hub. Each case installs a recording icon
 * through the test factory, builds and starts the tray on a fresh hub, and watches the hub's
 * traffic with a HubRecorder. Messages go in through the presenter, either queued from a worker
 * (Report) or emitted on the GUI thread (Response). The event loop is pumped until the effect
 * shows, and outgoing requests are read back as sorted recorder lines. NoTrayTest marks the icon
 * unavailable and wraps the session-bus notifier to count answers, so notices can be followed to a
 * private bus or to a desktop with no notification service.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>

#include "platform/ui/desktop_notifier.h"
#include "platform/ui/tray_icon.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/notification_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/session_bus.h"
#include "windows/TavixSystemTrayIcon.h"

namespace {

using namespace std::chrono_literals;
using windowtest::HubRecorder;
using windowtest::PumpFor;
using windowtest::PumpUntil;

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda keeps a raw pointer to the icon it hands out while ownership goes to the
    // factory's caller, so icon_ stays nullptr if the tray never asks for an icon.
    platform::ui::SetTrayIconFactoryForTesting([this] {
      auto icon = std::make_unique<platform::ui::RecordingTrayIcon>();
      icon_ = icon.get();
      return icon;
    });
    hub_ = std::make_shared<MvpManager>();
    tray_ = std::make_unique<TavixSystemTrayIcon>(hub_);
    tray_->Start();
    // The recorder is attached only after Start, so anything the tray emits while starting is not
    // among its lines.
    recorder_ = std::make_unique<HubRecorder>(*hub_, windowtest::AllIds());
  }

  void TearDown() override {
    tray_.reset();
    hub_.reset();
    recorder_.reset();
    // The factory lambda captures this, so it is cleared before the fixture goes away to keep
    // later code from calling into a destroyed test.
    platform::ui::SetTrayIconFactoryForTesting(nullptr);
  }

  // Each window report is posted from a worker, as the windows do.
  void Report(HidControlMsg message) {
    // before counts Report calls, not recorder lines, so the wait assumes only Report adds control
    // messages; after two reports, before is 2 and the wait ends when a third line is recorded.
    const std::size_t before = reports_;
    hub_->_presenter->AsyncEmit(View_ViewModel_ControlMsg, message);
    ++reports_;
    ASSERT_TRUE(PumpUntil([&] {
      return recorder_->Of(View_ViewModel_ControlMsg).size() > before;
    }));
  }

  // Sent on the GUI thread, as at the start of a recording: the queued slot
  // is posted before Emit returns.
  void Response(MCUMsgType type) {
    hub_->_presenter->Emit(Model_Model_SentMCUResponse, type);
    // No recorded line marks when the queued slot has run, so a fixed 20 ms pump stands in for a
    // wait.
    PumpFor(20ms);
  }

  // Waits up to 5 s for at least count lines that do not start with "22 ", then pumps 50 ms more
  // so that any extra line also shows and fails the exact comparison. With count 0 the wait ends
  // at once, and only the extra pump checks that nothing was sent.
  std::vector<std::string> Sent(std::size_t count) {
    auto lines = [&] {
      std::vector<std::string> out;
      for (const std::string& line : recorder_->Sorted()) {
        // rfind with position 0 only matches at the start, so this keeps every line that does not
        // begin with "22 ".
        if (line.rfind("22 ", 0) != 0) out.push_back(line);
      }
      return out;
    };
    PumpUntil([&] { return lines().size() >= count; }, 5s);
    PumpFor(50ms);
    return lines();
  }

  platform::ui::RecordingTrayIcon* icon_ = nullptr;
  // Number of Report calls so far, which Report takes as the number of control messages the
  // recorder already holds.
  std::size_t reports_ = 0;
  std::shared_ptr<MvpManager> hub_;
  std::unique_ptr<TavixSystemTrayIcon> tray_;
  std::unique_ptr<HubRecorder> recorder_;
};

TEST_F(TrayIconTest, IconIsVisibleWithItsMenuAndPicture) {
  ASSERT_NE(icon_, nullptr);
  EXPECT_TRUE(icon_->visible());
  EXPECT_FALSE(icon_->icon().isNull());
  // value(0) returns an empty QSize when no sizes are listed, so a missing size fails the check
  // instead of crashing.
  EXPECT_EQ(icon_->icon().availableSizes().value(0), QSize(32, 32));
  ASSERT_NE(icon_->menu(), nullptr);
  const auto actions = icon_->menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "开始录制");
  EXPECT_EQ(actions[1]->text(), "结束录制");
  EXPECT_TRUE(tray_->StartAction()->isEnabled());
  EXPECT_FALSE(tray_->StopAction()->isEnabled());
}

struct ResponseCase {
  MCUMsgType response;
  bool startEnabled;
  bool stopEnabled;
};

TEST_F(TrayIconTest, EntriesFollowTheRecordingState) {
  // The rows run in order on one tray, so each row depends on the ones before it:
  // ResponseDiskSpaceLess1G keeps Stop enabled during a recording, but after ResponseStopRecorder
  // it leaves Start enabled.
  const ResponseCase cases[] = {
      {ResponseStartRecorder, false, true},   {ResponseDiskSpaceLess3G, false, true},
      {ResponseDiskSpaceLess1G, false, true}, {ResponseStopRecorder, true, false},
      {ResponseDiskSpaceLess1G, true, false}, {HeartbeatMsg, true, false},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.response));
    Response(c.response);
    EXPECT_EQ(tray_->StartAction()->isEnabled(), c.startEnabled);
    EXPECT_EQ(tray_->StopAction()->isEnabled(), c.stopEnabled);
  }
}

TEST_F(TrayIconTest, StartEntrySendsTheRequestAndItsReport) {
  tray_->StartAction()->trigger();
  // The expected lines are in the recorder's sorted order, not the order in which they were sent.
  EXPECT_EQ(Sent(2), (std::vector<std::string>{"204 Property_ControlMode=1", "8 nullptr"}));
}

TEST_F(TrayIconTest, StopEntrySendsTheRequestAndItsReports) {
  // Stop is enabled only after a start response, so one is sent and handled during Response's pump
  // before the trigger.
  Response(ResponseStartRecorder);
  tray_->StopAction()->trigger();
  EXPECT_EQ(Sent(3), (std::vector<std::string>{"207 Property_ControlMode=1",
                                               "207 Property_StopMode=0",
                                               "9 StopRecorderOptions=1"}));
}

TEST_F(TrayIconTest, EntriesDoNothingWhileAWindowIsShown) {
  Report(DisableControl);
  // The slots are called directly, not through the actions, so the busy guard is tested apart from
  // the actions' enabled state.
  tray_->OnStartRecordAction();
  tray_->OnStopRecordAction();
  EXPECT_EQ(Sent(0), std::vector<std::string>{});

  // A second window shows and the first hides: one is still on screen.
  Report(DisableControl);
  Report(EnableControl);
  // Reports are counted, not toggled: two disables and one enable still leave the tray busy.
  EXPECT_FALSE(tray_->IsFree());
  tray_->OnStartRecordAction();
  EXPECT_EQ(Sent(0), std::vector<std::string>{});

  Report(EnableControl);
  EXPECT_TRUE(tray_->IsFree());
  tray_->OnStartRecordAction();
  EXPECT_EQ(Sent(2), (std::vector<std::string>{"204 Property_ControlMode=1", "8 nullptr"}));
}

TEST_F(TrayIconTest, BalloonShowsTheTextForTenSeconds) {
  // Queued like a worker's post, so the balloon appears only after the loop runs, which PumpUntil
  // waits for.
  hub_->_presenter->AsyncEmit(Model_View_ShowTrayIconMsg, QStringLiteral("麦克风连接已经恢复"));
  ASSERT_TRUE(PumpUntil([&] { return !icon_->messages().empty(); }));
  const auto& message = icon_->messages()[0];
  EXPECT_EQ(message.title, "TavixRecorder");
  EXPECT_EQ(message.text, "麦克风连接已经恢复");
  EXPECT_EQ(message.icon, QSystemTrayIcon::Information);
  EXPECT_EQ(message.milliseconds, 10000);
}

// The desktop's notification service answers through this, so a test knows
// when every notice has had its answer.
class CountingNotifier : public platform::ui::DesktopNotifier {
 public:
  // Wraps the real session-bus notifier. Each answer raises a shared int that lives as long as the
  // fixture or any callback still holds it.
  explicit CountingNotifier(std::shared_ptr<int> answered)
      : real_(platform::ui::CreateSessionBusNotifier()), answered_(std::move(answered)) {}
  void Notify(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
              int milliseconds, Done done) override {
    real_->Notify(title, text, icon, milliseconds,
                  [answered = answered_, done](bool shown, const QString& failure) {
                    // The count rises before done runs, so once a test sees the count at N, N
                    // answers have arrived.
                    ++*answered;
                    done(shown, failure);
                  });
  }

 private:
  std::unique_ptr<platform::ui::DesktopNotifier> real_;
  std::shared_ptr<int> answered_;
};

class NoTrayTest : public TrayIconTest {
 protected:
  void SetUp() override {
    // Installed before the base SetUp, so the notifier factory is already in place when the tray
    // is built.
    platform::ui::SetDesktopNotifierFactoryForTesting(
        [answered = answered_] { return std::make_unique<CountingNotifier>(answered); });
    TrayIconTest::SetUp();
    // Done after the base SetUp because icon_ is only set once the tray has asked the icon
    // factory.
    icon_->SetAvailable(false);
  }

  void TearDown() override {
    TrayIconTest::TearDown();
    // The notifier factory is cleared only after the base TearDown has destroyed the tray that
    // used it.
    platform::ui::SetDesktopNotifierFactoryForTesting(nullptr);
  }

  void SendNotices(const std::vector<QString>& texts) {
    for (const QString& text : texts) hub_->_presenter->AsyncEmit(Model_View_ShowTrayIconMsg, text);
  }

  static std::size_t Logged(const std::string& line) {
    return windowtest::CountOf(windowtest::LogText(), line);
  }

  const std::string noTray_ = "No notification area on this desktop";
  const std::string trayAgain_ = "A notification area is there again";
  const std::string noService_ = "Notice not shown: no desktop notification service answers";
  // Set when the fixture is constructed, so it already exists when SetUp copies it into the
  // factory lambda.
  std::shared_ptr<int> answered_ = std::make_shared<int>(0);
};

TEST_F(NoTrayTest, NoticesGoToTheDesktopsNotificationServiceUntilATrayAppears) {
  const testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  testsupport::NotificationService service(bus.address());
  ASSERT_TRUE(service.registered());
  // Points the notifier at the private bus for the rest of this scope.
  const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // The log is the program's: the lines of the earlier cases stay in it.
  const std::size_t noTrayBefore = Logged(noTray_);
  const std::size_t trayAgainBefore = Logged(trayAgain_);

  SendNotices({QStringLiteral("麦克风连接已经恢复"), QStringLiteral("录制未能开始，请稍后重试。")});
  // Waits for both answers, not for the notices, so the later checks see the service's final
  // state.
  ASSERT_TRUE(PumpUntil([&] { return *answered_ == 2; }, 30s));
  ASSERT_EQ(service.notices().size(), 2u);
  std::vector<QString> bodies;
  for (const auto& notice : service.notices()) {
    EXPECT_EQ(notice.summary, "TavixRecorder");
    EXPECT_EQ(notice.expireTimeout, 10000);
    bodies.push_back(notice.body);
  }
  // Posted one after the other, the two may reach the window in either order.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<QString>{QStringLiteral("录制未能开始，请稍后重试。"),
                                          QStringLiteral("麦克风连接已经恢复")}));
  EXPECT_TRUE(icon_->messages().empty());
  // Two notices without a tray still add only one "no notification area" log line.
  EXPECT_EQ(Logged(noTray_) - noTrayBefore, 1u);

  // Once the tray is available again, the next notice becomes a balloon and the service gets
  // nothing more.
  icon_->SetAvailable(true);
  SendNotices({QStringLiteral("third")});
  ASSERT_TRUE(PumpUntil([&] { return !icon_->messages().empty(); }));
  EXPECT_EQ(icon_->messages()[0].text, "third");
  EXPECT_EQ(service.notices().size(), 2u);
  EXPECT_EQ(Logged(trayAgain_) - trayAgainBefore, 1u);
}

TEST_F(NoTrayTest, WithoutAServiceEitherNothingFailsAndTheLogSaysSoOnce) {
  using testsupport::WithoutNotifications;
  for (WithoutNotifications kind : {WithoutNotifications::BusWithoutService, WithoutNotifications::NoBus}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // Rebuilds the fixture for each kind so the tray starts again without a tray area; answered_
    // is the same int across rebuilds, which is why it is reset to 0 at the end of each pass.
    TearDown();
    SetUp();
    const testsupport::SessionWithoutNotifications place(kind);
    ASSERT_FALSE(place.address().empty()) << "dbus-daemon did not start";
    const testsupport::ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", place.address().c_str());
    const std::size_t noTrayBefore = Logged(noTray_);
    const std::size_t noServiceBefore = Logged(noService_);

    SendNotices({QStringLiteral("one"), QStringLiteral("two")});
    ASSERT_TRUE(PumpUntil([&] { return *answered_ == 2; }, 30s));
    EXPECT_EQ(Logged(noTray_) - noTrayBefore, 1u);
    // Two unanswered notices log the missing service only once.
    EXPECT_EQ(Logged(noService_) - noServiceBefore, 1u);
    *answered_ = 0;

    // The menu still works.
    tray_->StartAction()->trigger();
    EXPECT_EQ(Sent(2), (std::vector<std::string>{"204 Property_ControlMode=1", "8 nullptr"}));
  }
}

TEST_F(TrayIconTest, WrongPayloadsChangeNothing) {
  // The log is the program's: the lines of the earlier cases stay in it.
  const std::size_t refusedBefore = windowtest::CountOf(windowtest::LogText(), "MVP参数错误，类型:");
  // Each payload has the wrong type for its message: std::string instead of QString, and plain int
  // instead of the control and response types.
  hub_->_presenter->Emit(Model_View_ShowTrayIconMsg, std::string("text"));
  hub_->_presenter->Emit(View_ViewModel_ControlMsg, 1);
  hub_->_presenter->Emit(Model_Model_SentMCUResponse, 0);
  PumpFor(100ms);
  EXPECT_TRUE(icon_->messages().empty());
  EXPECT_TRUE(tray_->IsFree());
  EXPECT_TRUE(tray_->StartAction()->isEnabled());
  // The check needs at least two new refusal lines, not one for each of the three emits.
  EXPECT_GE(windowtest::CountOf(windowtest::LogText(), "MVP参数错误，类型:") - refusedBefore, 2u);
}

}  // namespace
