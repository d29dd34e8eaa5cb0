// The board watchdog against the simulated board on a simulated HID bus: what
// the board's reports post on the hub, what the board hears and when.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/clock/sim_clock.h"
#include "platform/hid/sim_board.h"
#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_log.h"
#include "watchdogs/HidWatchDog.h"

namespace {

using namespace std::chrono_literals;
using platform::hid::Report;
using platform::hid::SimBoard;
using platform::hid::SimHidBus;
using savingtest::PostedMessages;
using testsupport::WaitUntil;

// The cases read the watchdog's detail lines (acknowledgements, unknown sub-commands).
auto* const g_log = testsupport::ProgramWide<testsupport::TemporaryLog>::Add("hid_watchdog_test", 4096, 10,
                                                                              /*detailRecords=*/true);

std::string Log() { return g_log->held().Text(); }

// Tests of one run share the log: each counts from where it began.
std::size_t g_logStart = 0;
void StartLogHere() { g_logStart = Log().size(); }

std::size_t CountInLog(const std::string& text) {
  const std::string whole = Log();
  const std::string log = whole.size() > g_logStart ? whole.substr(g_logStart) : std::string();
  std::size_t count = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

bool WaitForLog(const std::string& text, std::size_t count = 1) {
  return WaitUntil([&] { return CountInLog(text) >= count; }, 20s);
}

// The found sequence: five requests, the heartbeat, the remembered state.
const std::vector<uint8_t> kFoundWithButtonState = {0x01, 0x03, 0x05, 0x07, 0x13, 0x87, 0x88};

class HidWatchDogFixture {
 protected:
  HidWatchDogFixture() {
    platform::hid::SetHidBus(bus);
    StartLogHere();
  }
  ~HidWatchDogFixture() {
    // Ends it here, before the clock, the bus and the board it uses.
    if (watchdog) watchdog->Stop();
    watchdog.reset();
    platform::hid::SetHidBus(nullptr);
  }

  // On the test's bus, posting to `posted`.
  HidWatchDogOptions Options(std::chrono::milliseconds heartbeat) {
    HidWatchDogOptions options;
    options.heartbeatPeriod = heartbeat;
    options.post = posted.Sink();
    McuManager::Options mcu;
    mcu.bus = bus;
    mcu.ids = McuBoardIds{SimBoard::kVendorId, SimBoard::kProductId};
    mcu.rescanPeriod = 20ms;
    options.mcu = mcu;
    return options;
  }

  void StartWatchDog(std::chrono::milliseconds heartbeat = std::chrono::hours(1)) {
    watchdog = std::make_shared<HidWatchDog>(hub, Options(heartbeat));
    watchdog->Start();
    // The first heartbeat goes out at once, to no board.
    ASSERT_TRUE(WaitForLog("PC send Heartbeat Failed."));
  }

  // Plugs the board and waits until it heard the found sequence and its
  // answers were handled.
  void PlugBoard() {
    const std::size_t handled = CountInLog("IsSupportKovaloDeveice");
    path = bus->Plug(board, SimBoard::Info());
    ASSERT_TRUE(board->WaitForReports(kFoundWithButtonState.size(), 20s));
    ASSERT_TRUE(WaitForLog("IsSupportKovaloDeveice", handled + 1));
  }

  std::size_t CountSent(uint8_t sub) const {
    const auto subs = board->ReceivedSubCommands();
    return static_cast<std::size_t>(std::count(subs.begin(), subs.end(), sub));
  }

  bool WaitForSent(uint8_t sub, std::size_t count = 1) const {
    return WaitUntil([&] { return CountSent(sub) >= count; }, 20s);
  }

  // What was posted since `from`.
  std::vector<std::string> PostedSince(std::size_t from) const {
    const auto texts = posted.Texts();
    return std::vector<std::string>(texts.begin() + static_cast<long>(from), texts.end());
  }

  // Outlives the watchdog that may wait on it.
  platform::clock::ManualClock clock;
  std::shared_ptr<MvpManager> hub = std::make_shared<MvpManager>();
  std::shared_ptr<SimHidBus> bus = std::make_shared<SimHidBus>();
  std::shared_ptr<SimBoard> board = std::make_shared<SimBoard>();
  PostedMessages posted;
  std::shared_ptr<HidWatchDog> watchdog;
  std::string path;
};

class HidWatchDogTest : public HidWatchDogFixture, public ::testing::Test {};

// --- Reports from the board -------------------------------------------------

struct InboundCase {
  const char* name;
  Report report;
  std::vector<std::string> posted;
  const char* logged;
};
void PrintTo(const InboundCase& c, std::ostream* os) { *os << c.name; }

Report WithLength(uint8_t sub, uint8_t length) {
  Report report = SimBoard::MakeReport(sub, std::string(59, 'x'));
  report[3] = length;
  return report;
}

Report WithByte(uint8_t index, uint8_t value, Report report) {
  report[index] = value;
  return report;
}

const std::string kZeroInside("ab\0cdef", 7);
const std::string k59(59, 'v');

class InboundReportTest : public HidWatchDogFixture,
                          public ::testing::TestWithParam<InboundCase> {};

TEST_P(InboundReportTest, PostsExactlyWhatTheReportCarries) {
  const InboundCase& c = GetParam();
  StartWatchDog();
  PlugBoard();
  board->ClearReceived();
  const std::size_t before = posted.Texts().size();

  ASSERT_TRUE(board->SendRaw(c.report));
  // Reports are handled in order: once the marker is posted, the case is done.
  ASSERT_TRUE(board->SendReport(0x02, "END"));
  ASSERT_TRUE(posted.WaitFor("200 END"));
  std::vector<std::string> expected = c.posted;
  expected.push_back("200 END");
  EXPECT_EQ(PostedSince(before), expected);
  EXPECT_GE(CountInLog(c.logged), 1u) << c.logged;

  // A state report queued now follows any acknowledgement the case caused.
  watchdog->OnMVPSentMCUResponse(mvp::any(ResponseStopRecorder));
  ASSERT_TRUE(WaitForSent(0x85));
  EXPECT_EQ(board->ReceivedSubCommands(), std::vector<uint8_t>({0x85}));
}

INSTANTIATE_TEST_SUITE_P(
    Reports, InboundReportTest,
    ::testing::Values(
        InboundCase{"63_bytes", Report(63, 0x2B), {}, "unknown message from mcu.DataLength:63"},
        InboundCase{"65_bytes", WithByte(2, 0x81, Report(65, 0x2B)), {},
                    "unknown message from mcu.DataLength:65"},
        InboundCase{"main_command_not_plus", WithByte(1, '*', SimBoard::MakeReport(0x81)), {},
                    "Unkown Main CMD:0x2a"},
        InboundCase{"unknown_sub", SimBoard::MakeReport(0x99), {}, "Unkown Sub Cmd:0x99"},
        InboundCase{"acknowledgement", SimBoard::MakeReport(0x87), {}, "MCU Ack Message"},
        InboundCase{"sn_empty", SimBoard::MakeReport(0x02, ""), {"200 "}, "Received SN:"},
        InboundCase{"dev_type_with_zero_byte", SimBoard::MakeReport(0x04, kZeroInside),
                    {"201 " + kZeroInside}, "Received Dev Type:"},
        InboundCase{"android_version_59", SimBoard::MakeReport(0x06, k59), {"202 " + k59},
                    "Received Android Version:"},
        InboundCase{"mcu_version", SimBoard::MakeReport(0x08, "2.0.1"), {"203 2.0.1"},
                    "Received MCU Version:2.0.1"},
        InboundCase{"product_type_logged_only", SimBoard::MakeReport(0x14, "P9"), {},
                    "Product Type:P9"},
        InboundCase{"length_60", WithLength(0x02, 60), {}, "length outside the report dropped:60"},
        InboundCase{"length_127", WithLength(0x04, 127), {},
                    "length outside the report dropped:127"},
        InboundCase{"length_0x80", WithLength(0x06, 0x80), {},
                    "length outside the report dropped:-128"},
        InboundCase{"length_0xff", WithLength(0x08, 0xFF), {},
                    "length outside the report dropped:-1"}),
    [](const ::testing::TestParamInfo<InboundCase>& param) { return param.param.name; });

// --- The record button -------------------------------------------------------

struct ButtonCase {
  const char* name;
  uint8_t press;
  std::vector<HidControlMsg> windows;  // show and hide reports before the press
  std::vector<std::string> posted;
};
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kStartPosts = {"8 null", "204 mode 2"};
const std::vector<std::string> kStopPosts = {"9 options 1", "207 mode 2", "207 stop mode 0"};

class ButtonTest : public HidWatchDogFixture, public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonTest, RequestsOnlyWhileNoWindowIsShownAndAlwaysAcknowledges) {
  const ButtonCase& c = GetParam();
  StartWatchDog();
  PlugBoard();
  for (HidControlMsg message : c.windows) watchdog->OnMVPControlMsg(mvp::any(message));
  const std::size_t before = posted.Texts().size();
  const std::size_t acknowledged = CountSent(0x88);

  ASSERT_TRUE(board->SendReport(c.press));
  ASSERT_TRUE(WaitForSent(0x88, acknowledged + 1));
  EXPECT_EQ(PostedSince(before), c.posted);

  ASSERT_TRUE(board->SendReport(c.press));
  ASSERT_TRUE(WaitForSent(0x88, acknowledged + 2));
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ButtonTest,
    ::testing::Values(
        ButtonCase{"start_none_shown", 0x81, {}, kStartPosts},
        ButtonCase{"stop_none_shown", 0x80, {}, kStopPosts},
        ButtonCase{"start_one_shown", 0x81, {DisableControl}, {}},
        ButtonCase{"stop_one_shown", 0x80, {DisableControl}, {}},
        ButtonCase{"start_two_shown_one_hidden", 0x81,
                   {DisableControl, DisableControl, EnableControl}, {}},
        ButtonCase{"stop_two_shown_one_hidden", 0x80,
                   {DisableControl, DisableControl, EnableControl}, {}},
        ButtonCase{"start_hide_before_show", 0x81, {EnableControl, DisableControl}, kStartPosts},
        ButtonCase{"stop_hide_before_show", 0x80, {EnableControl, DisableControl}, kStopPosts}),
    [](const ::testing::TestParamInfo<ButtonCase>& param) { return param.param.name; });

// --- Finding the board -------------------------------------------------------

TEST_F(HidWatchDogTest, AFoundBoardHearsTheRequestsApartThenTheHeartbeatAndTheLastState) {
  StartWatchDog();
  PlugBoard();
  const auto reports = board->ReceivedReports();
  std::vector<uint8_t> subs;
  for (const auto& item : reports) subs.push_back(item.report[2]);
  EXPECT_EQ(subs, kFoundWithButtonState);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_GE(reports[i].at - reports[i - 1].at, 100ms) << "request " << i;
  }
  for (const auto& item : reports) {
    EXPECT_EQ(item.report.size(), 64u);
    EXPECT_EQ(item.report[0], 0xFB);
    EXPECT_EQ(item.report[1], 0x2B);
    EXPECT_EQ(item.report[3], 0);
  }
  // The answers to the requests reach the hub.
  const SimBoard::Texts texts;
  for (const std::string& text : {"200 " + texts.sn, "201 " + texts.devType,
                                  "202 " + texts.androidVersion, "203 " + texts.mcuVersion}) {
    EXPECT_TRUE(posted.WaitFor(text)) << text;
  }

  // A recording started, then a press (acknowledged, but not a state): a
  // re-plugged board hears that the recording runs.
  watchdog->OnMVPSentMCUResponse(mvp::any(ResponseStartRecorder));
  ASSERT_TRUE(WaitForSent(0x82));
  ASSERT_TRUE(board->PressStart());
  ASSERT_TRUE(WaitForSent(0x88, 2));
  ASSERT_TRUE(bus->Unplug(path));
  board->ClearReceived();
  PlugBoard();
  EXPECT_EQ(board->ReceivedSubCommands(),
            std::vector<uint8_t>({0x01, 0x03, 0x05, 0x07, 0x13, 0x87, 0x82}));
}

// --- State reports from the hub -------------------------------------------------

TEST_F(HidWatchDogTest, EachStateGoesOutAsItsSubCommandAndNothingElseDoes) {
  StartWatchDog();
  PlugBoard();
  board->ClearReceived();
  const std::vector<uint8_t> subs = {0x82, 0x85, 0x83, 0x84, 0x86, 0x88, 0x87};
  for (int type = 0; type <= 6; ++type) {
    watchdog->OnMVPSentMCUResponse(mvp::any(static_cast<MCUMsgType>(type)));
  }
  watchdog->OnMVPSentMCUResponse(mvp::any(static_cast<MCUMsgType>(7)));
  watchdog->OnMVPSentMCUResponse(mvp::any(std::string("not a state")));
  watchdog->OnMVPSentMCUResponse(mvp::any(ResponseStopRecorder));
  ASSERT_TRUE(WaitForSent(0x85, 2));
  std::vector<uint8_t> expected = subs;
  expected.push_back(0x85);
  EXPECT_EQ(board->ReceivedSubCommands(), expected);
  EXPECT_GE(CountInLog("MVP参数错误，类型:"), 1u);
}

TEST_F(HidWatchDogTest, AStateReportIsTriedFiveTimes) {
  StartWatchDog();
  PlugBoard();
  board->FailNextWrites(4);
  watchdog->OnMVPSentMCUResponse(mvp::any(ResponseStopRecorder));
  ASSERT_TRUE(WaitForLog("SendCommand 1 Try Count:5"));
  EXPECT_EQ(CountSent(0x85), 1u);

  board->FailNextWrites(1000);
  watchdog->OnMVPSentMCUResponse(mvp::any(ResponseStopRecorder));
  ASSERT_TRUE(WaitForLog("SendCommand 0 Try Count:5"));
  EXPECT_EQ(board->RefusedWrites(), 4 + 5);
}

// --- Heartbeat ---------------------------------------------------------------

TEST_F(HidWatchDogTest, TheHeartbeatGoesOnThroughAnOutageWhichIsLoggedOnce) {
  StartWatchDog(20ms);
  PlugBoard();
  const std::size_t beats = CountSent(0x87);
  ASSERT_TRUE(WaitForSent(0x87, beats + 3));

  // Six heartbeats in a row fail, then the board hears them again.
  board->FailNextWrites(6);
  ASSERT_TRUE(WaitUntil([&] { return board->WritesStillToFail() == 0; }, 20s));
  const std::size_t afterOutage = CountSent(0x87);
  ASSERT_TRUE(WaitForSent(0x87, afterOutage + 2));
  // One line for the start without a board, one for the outage.
  EXPECT_EQ(CountInLog("PC send Heartbeat Failed."), 2u);
  EXPECT_EQ(CountInLog("The board hears the heartbeat again"), 2u);
}

// State reports go out as they come, between heartbeats that keep their own
// two-second schedule.
TEST_F(HidWatchDogTest, StateReportsDoNotDelayTheHeartbeat) {
  HidWatchDogOptions options = Options(2000ms);
  options.clock = &clock;
  watchdog = std::make_shared<HidWatchDog>(hub, options);
  watchdog->Start();
  ASSERT_TRUE(WaitForLog("PC send Heartbeat Failed."));
  PlugBoard();
  board->ClearReceived();
  const auto t0 = clock.Now();
  ASSERT_TRUE(clock.AwaitWaitsBegun(1, 20s));

  struct Step {
    std::chrono::milliseconds advance;
    std::optional<MCUMsgType> report;  // none: the step ends a period
    uint8_t sent;
    std::chrono::milliseconds nextBeat;
  };
  const Step steps[] = {
      {1400ms, ResponseStartRecorder, 0x82, 2000ms}, {600ms, std::nullopt, 0x87, 4000ms},
      {100ms, ResponseRecorderTimeOver1Hour, 0x86, 4000ms}, {1800ms, ResponseStopRecorder, 0x85, 4000ms},
      {100ms, std::nullopt, 0x87, 6000ms},
  };
  std::vector<uint8_t> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.sent));
    const std::size_t waits = clock.WaitsBegun();
    const std::size_t sent = CountSent(step.sent);
    clock.Advance(step.advance);
    if (step.report) watchdog->OnMVPSentMCUResponse(mvp::any(*step.report));
    expected.push_back(step.sent);
    ASSERT_TRUE(WaitForSent(step.sent, sent + 1));
    ASSERT_TRUE(clock.AwaitWaitsBegun(waits + 1, 20s));
    EXPECT_EQ(clock.NextDeadline(), t0 + step.nextBeat);
    EXPECT_EQ(board->ReceivedSubCommands(), expected);
  }
}

// --- Slow writes and the end -------------------------------------------------

TEST_F(HidWatchDogTest, AStalledWriteHoldsNeitherTheHubNorTheBoardsReports) {
  StartWatchDog();
  PlugBoard();
  board->StallNextWrite();
  std::atomic<bool> emitted{false};
  std::thread gui([&] {
    hub->_presenter->Emit(Model_Model_SentMCUResponse, mvp::any(ResponseStartRecorder));
    emitted = true;
  });
  ASSERT_TRUE(board->WaitUntilStalled(20s));
  EXPECT_TRUE(WaitUntil([&] { return emitted.load(); }, 20s));
  EXPECT_EQ(CountSent(0x82), 0u);
  board->ReleaseStall();
  gui.join();
  EXPECT_TRUE(WaitForSent(0x82));
}

TEST_F(HidWatchDogTest, DestroyingItDuringPressesAndAStalledWriteEndsEverything) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> latePosts{0};
  HidWatchDogOptions options = Options(5ms);
  options.post = [&](MvpType, mvp::any) {
    if (destroyed) ++latePosts;
  };
  watchdog = std::make_shared<HidWatchDog>(hub, options);
  watchdog->Start();
  path = bus->Plug(board, SimBoard::Info());
  // The found sequence is over: the device library's thread no longer writes.
  ASSERT_TRUE(WaitForLog("IsSupportKovaloDeveice"));

  std::atomic<bool> pressing{true};
  std::thread presser([&] {
    while (pressing) {
      board->PressStart();
      board->PressStop();
    }
  });
  board->StallNextWrite();
  ASSERT_TRUE(board->WaitUntilStalled(20s));
  std::weak_ptr<HidWatchDog> weak = watchdog;
  std::thread ender([&] { watchdog.reset(); });
  // The destructor has begun, and waits for the write held by the board.
  EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 20s));
  board->ReleaseStall();
  ender.join();
  // The device library closes the board as its thread ends.
  ASSERT_TRUE(WaitUntil([&] { return bus->OpenHandles(path) == 0; }, 20s));
  destroyed = true;
  for (int i = 0; i < 20; ++i) board->PressStart();
  pressing = false;
  presser.join();
  EXPECT_EQ(latePosts, 0);
  EXPECT_TRUE(WaitForLog("Complete Sent Heartbeat"));
}

// The device library's callbacks hold the watchdog while they run. Once Stop
// returns, none runs or comes, and the heartbeat has ended: the owner's
// reference is the only one, so the watchdog ends on the owner's thread.
TEST_F(HidWatchDogTest, AfterAStopDuringPressesTheOwnerHoldsItAlone) {
  StartWatchDog();
  PlugBoard();
  std::atomic<bool> pressing{true};
  std::thread presser([&] {
    while (pressing) {
      board->PressStart();
      board->PressStop();
    }
  });
  // Presses are being handled: each is acknowledged.
  ASSERT_TRUE(WaitForSent(0x88, CountSent(0x88) + 10));
  watchdog->Stop();
  EXPECT_EQ(watchdog.use_count(), 1);
  const std::size_t acknowledged = CountSent(0x88);
  const std::size_t postedBefore = posted.Texts().size();
  for (int i = 0; i < 20; ++i) board->PressStart();
  pressing = false;
  presser.join();
  EXPECT_EQ(CountSent(0x88), acknowledged);
  EXPECT_EQ(posted.Texts().size(), postedBefore);
  EXPECT_TRUE(WaitForLog("Complete Sent Heartbeat"));
}

TEST_F(HidWatchDogTest, ASecondStartIsIgnored) {
  StartWatchDog();
  watchdog->Start();
  EXPECT_TRUE(WaitForLog("the second start is ignored"));
  PlugBoard();
  EXPECT_EQ(board->ReceivedSubCommands(), kFoundWithButtonState);
  EXPECT_EQ(CountInLog("Start Sent Heartbeat"), 1u);
}

}  // namespace
