/*
 * Drives MicrophoneMonitor with a scripted series of microphone lists and checks which texts it
 * posts. PresenceSequence answers each poll, counts the reads and remembers the polling thread.
 * MakeMonitor wires that sequence and a PostedMessages sink into a monitor that polls every 2 ms.
 * Each test starts a watch, waits until the script has been read through plus a margin, and then
 * stops the watch or destroys the monitor. Only after that does it compare the posted texts, so no
 * further post can slip in. The parameter table pairs presence patterns with the texts expected,
 * one for each loss and one for each return.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/TavixRecorder/hub/posted_messages.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_log.h"
#include "watchdogs/MicrophoneMonitor.h"

namespace {

using savingtest::PostedMessages;
using testsupport::WaitUntil;

// The id most tests start watching; PresenceSequence adds a device with this id whenever its
// script says present.
const std::wstring kWatched = L"{0.0.1.00000000}.{mic-a}";
// The expected posted texts: the parameter table lists kTip after each loss of the watched id and
// kBack after each return.
const std::string kTip = "7 tip 8";
const std::string kBack = "21 麦克风连接已经恢复";

// Whether the watched microphone is in each successive list; the last
// answer repeats. Another microphone is always present.
class PresenceSequence {
 public:
  // The script must hold at least one answer, because Next falls back to its last element.
  explicit PresenceSequence(std::vector<bool> present) : present_(std::move(present)) {}

  // Runs on the monitor's polling thread. It records that thread in both forms, then uses the read
  // count from before the increment as the script index. With the script {false, false, true},
  // reads 0 and 1 leave out the watched id, and read 2 and every later read include it, because
  // any index past the end is clamped to the last entry.
  std::list<MicrophoneDevice> Next() {
    reader_ = std::this_thread::get_id();
    readerId_ = testsupport::CurrentThreadId();
    const std::size_t index = reads_.fetch_add(1);
    // mic-b is in every list, so a list is never empty; only the watched id comes and goes.
    std::list<MicrophoneDevice> list{{L"{0.0.1.00000000}.{mic-b}", L"Line In"}};
    if (present_[index < present_.size() ? index : present_.size() - 1]) {
      list.push_back({kWatched, L"Microphone"});
    }
    return list;
  }
  std::size_t reads() const { return reads_.load(); }
  // The thread of the last read, as the standard library and the kernel
  // name it.
  std::thread::id reader() const { return reader_.load(); }
  pid_t readerId() const { return readerId_.load(); }

 private:
  std::vector<bool> present_;
  // These are atomic because Next writes them on the monitor's thread while the test thread reads
  // them.
  std::atomic<std::size_t> reads_{0};
  std::atomic<std::thread::id> reader_{};
  std::atomic<pid_t> readerId_{0};
};

// The lambda captures lists by reference, so the sequence must outlive the monitor. Each test
// declares lists before monitor, so the monitor is destroyed first.
std::unique_ptr<MicrophoneMonitor> MakeMonitor(PresenceSequence& lists, PostedMessages& posted) {
  MicrophoneMonitorOptions options;
  options.listMicrophones = [&lists] { return lists.Next(); };
  options.period = std::chrono::milliseconds(2);
  options.post = posted.Sink();
  return std::make_unique<MicrophoneMonitor>(std::make_shared<MvpManager>(), options);
}

// Waits for five reads beyond the script length, so the last answer is polled several times before
// the test stops the watch. A script of 8 answers needs 13 reads; the wait fails after 10 s.
void WatchWholeSequence(const PresenceSequence& lists, std::size_t length) {
  ASSERT_TRUE(WaitUntil([&] { return lists.reads() >= length + 5; }, std::chrono::seconds(10)));
}

struct PresenceCase {
  const char* name;
  std::vector<bool> present;
  std::vector<std::string> messages;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneMonitorTest : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(MicrophoneMonitorTest, ReportsEachLossAndReturnOnce) {
  const PresenceCase& c = GetParam();
  PresenceSequence lists(c.present);
  PostedMessages posted;
  auto monitor = MakeMonitor(lists, posted);

  // The id travels as a wide string inside mvp::any, the form the start handler is given here.
  monitor->OnMVPStartMonitoringMicrophone(mvp::any(kWatched));
  WatchWholeSequence(lists, c.present.size());
  // The stop happens before the comparison, so no further post can arrive while the texts are
  // being read.
  monitor->OnMVPStopMonitoringMicrophone(mvp::any(std::nullptr_t{}));

  EXPECT_EQ(posted.Texts(), c.messages);
}

// The last argument names each instance after PresenceCase::name, so the listings show names such
// as ReportsEachLossAndReturnOnce/LostAndBackTwice.
INSTANTIATE_TEST_SUITE_P(
    Presence, MicrophoneMonitorTest,
    ::testing::Values(PresenceCase{"PresentAllAlong", {true}, {}},
                      PresenceCase{"AbsentFromTheStart", {false}, {kTip}},
                      PresenceCase{"LostAndBackTwice",
                                   {true, true, false, false, true, true, false, true},
                                   {kTip, kBack, kTip, kBack}},
                      PresenceCase{"AbsentThenBack", {false, false, true}, {kTip, kBack}}),
    [](const ::testing::TestParamInfo<PresenceCase>& param) { return param.param.name; });

// Both ids are absent. The expected two kTip posts show that the second start begins a new watch
// instead of carrying over the first watch's loss.
TEST(MicrophoneMonitorWatchTest, NewIdStartsAFreshWatch) {
  // Absent throughout: each watch raises its own tip once.
  PresenceSequence lists({false});
  PostedMessages posted;
  auto monitor = MakeMonitor(lists, posted);

  monitor->OnMVPStartMonitoringMicrophone(mvp::any(kWatched));
  WatchWholeSequence(lists, 1);
  monitor->OnMVPStartMonitoringMicrophone(mvp::any(std::wstring(L"{0.0.1.00000000}.{mic-c}")));
  // The wait measures from the read count at the second start, so the new watch gets its own five
  // polls.
  const std::size_t readsSoFar = lists.reads();
  WatchWholeSequence(lists, readsSoFar);
  // Destroying the monitor ends the watch without any stop call.
  monitor.reset();

  EXPECT_EQ(posted.Texts(), (std::vector<std::string>{kTip, kTip}));
}

// A stop with no watch, a start whose id is a narrow std::string, and two missing-microphone
// messages are all sent. Zero reads and no posts show that none of them started polling.
TEST(MicrophoneMonitorWatchTest, WrongValuesAndIdleStopChangeNothing) {
  PresenceSequence lists({false});
  PostedMessages posted;
  auto monitor = MakeMonitor(lists, posted);

  monitor->OnMVPStopMonitoringMicrophone(mvp::any(std::nullptr_t{}));
  monitor->OnMVPStartMonitoringMicrophone(mvp::any(std::string("narrow id")));
  monitor->OnMVPMissingMicrophone(mvp::any(MicrophoneMissing));
  monitor->OnMVPMissingMicrophone(mvp::any(7));
  monitor.reset();

  EXPECT_EQ(lists.reads(), 0u);
  EXPECT_TRUE(posted.Texts().empty());
}

TEST(MicrophoneMonitorWatchTest, HubMessagesStartAndStopTheWatch) {
  PresenceSequence lists({false});
  PostedMessages posted;
  MicrophoneMonitorOptions options;
  options.listMicrophones = [&lists] { return lists.Next(); };
  options.period = std::chrono::milliseconds(2);
  options.post = posted.Sink();
  auto hub = std::make_shared<MvpManager>();
  // Start() subscribes the monitor to the hub, so the watch below is driven by hub messages rather
  // than by direct calls.
  MicrophoneMonitor monitor(hub, options);
  monitor.Start();

  hub->_presenter->Emit(Model_Model_StartMonitoringMicrophone, mvp::any(kWatched));
  WatchWholeSequence(lists, 1);
  hub->_presenter->Emit(Model_Model_StopMonitoringMicrophone, mvp::any(std::nullptr_t{}));
  // The read count is taken at the stop; the later equality shows that no poll ran after it.
  const std::size_t readsAtStop = lists.reads();
  // The watch's thread ended with the stop: nothing reads after it.
  EXPECT_TRUE(testsupport::ThreadEnded(lists.readerId()));
  // The tip the watch posts on the hub passes its own handler of message 7.
  hub->_presenter->Emit(Model_View_ShowRecorderTipWindow, mvp::any(MicrophoneDisConnect));

  // Exactly one kTip is expected: the watch's own post, and nothing from the tip message emitted
  // on the hub afterwards.
  EXPECT_EQ(posted.Texts(), std::vector<std::string>{kTip});
  EXPECT_EQ(lists.reads(), readsAtStop);
}

TEST(MicrophoneMonitorWatchTest, TheStartNamesTheWatchedMicrophoneAndTheThread) {
  // Captures the log for this test so the start line can be searched.
  testsupport::TemporaryLog log("microphone_monitor_test");
  PresenceSequence lists({true});
  PostedMessages posted;
  auto monitor = MakeMonitor(lists, posted);

  monitor->OnMVPStartMonitoringMicrophone(mvp::any(kWatched));
  WatchWholeSequence(lists, 1);
  monitor->OnMVPStopMonitoringMicrophone(mvp::any(std::nullptr_t{}));

  std::ostringstream thread;
  // The thread id is printed with std::thread::id's stream form, so the start line must name the
  // polling thread in that same form.
  thread << lists.reader();
  EXPECT_TRUE(log.Contains("启动麦克风监控，监控麦克风ID：{0.0.1.00000000}.{mic-a} | ThreadID:" +
                           thread.str() + "\n"))
      << log.Text();
}

}  // namespace
