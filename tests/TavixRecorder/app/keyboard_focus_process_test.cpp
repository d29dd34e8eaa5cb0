// The recorder program beside a user's own program under real window
// managers (openbox, metacity, fluxbox, icewm) on a 1920 x 1080 desktop: the
// user types into a terminal (a stand-in for a presentation, full screen as
// slides are shown) while a second launch counts down, records and asks
// whether to save. The terminal keeps the keyboard throughout; its Space,
// Return, Tab and Alt+F4 never reach the recorder, a close request on the
// recorder's windows does not hide the running recording or the unanswered
// question. The recorder's windows are seen above the full-screen terminal
// and on every workspace, are listed in no task bar, and are driven by
// clicks (also under fluxbox and icewm, whose frames no manager manages,
// over a cover lowered under the program, over a cover of one monitor of
// two, and while the window manager's menu is open over a cover that holds
// nothing). With a compositor and a screen locker (i3lock,
// xsecurelock), nothing of the recorder is drawn over the locked screen,
// and the timer is there when the lock ends.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/paths.h"
#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/platform/display/monitors.h"
#include "tests/platform/display/window_manager.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/platform/ui/self_raising_cover.h"
#include "tests/support/av_sync.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kStopClicked[] = "用户点击停止录制按钮";
constexpr char kTimerStopped[] = "停止录制计时器";
constexpr char kSaveQuestion[] = "状态为：TavixRecorderTipsStates::RecordComplete";
constexpr char kAnswered[] = "用户选择转换文件";
constexpr char kCloseIgnored[] = "Close request ignored";

// The terminal's background: a colour no window of the recorder is drawn in.
constexpr char kTerminalBackground[] = "#1F8F3F";
constexpr std::uint32_t kTerminalColour = 0x1F8F3F;
// The paper most of the recorder's windows are drawn on.
constexpr std::uint32_t kPaper = 0xFFFFFF;

std::string Xdotool(const std::vector<std::string>& arguments) {
  const auto result = platform::process::Run("xdotool", arguments, 30s);
  return result.exitCode == 0 ? result.output : std::string();
}

// The shown window of that title, 0 while there is none.
std::uint64_t ShownWindow(const std::string& title) {
  const std::string found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  return found.empty() ? 0 : std::stoull(found.substr(0, found.find('\n')));
}

// Keys typed on the keyboard, going wherever the keyboard's focus is.
void TypeKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> arguments{"key", "--delay", "60"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Xdotool(arguments);
}

// The user's program that takes keys: a terminal writing what is typed into
// a file of the test's, in a small window or over the whole screen.
class Terminal {
 public:
  enum class Size { kSmall, kFullScreen };

  Terminal(const std::string& name, Size size)
      : title_(testsupport::UniqueName(name)),
        typed_(folder_.path() + "/typed"),
        xterm_("/usr/bin/xterm", Arguments(title_, size, typed_)) {}

  // Waits until the terminal is shown and makes it the active window.
  bool Focus(const testsupport::WindowManager& manager) {
    if (!testsupport::WaitUntil([&] { return (window_ = ShownWindow(title_)) != 0; }, 30s)) {
      return false;
    }
    return testsupport::WaitUntil(
        [&] {
          if (manager.ActiveWindow() == window_ && manager.KeyboardFocusIn(window_)) return true;
          Xdotool({"windowactivate", std::to_string(window_)});
          return false;
        },
        30s);
  }

  std::uint64_t window() const { return window_; }
  const std::string& title() const { return title_; }
  std::string Typed() const { return testsupport::ReadFile(typed_); }
  // The terminal ends when its window is closed.
  bool Ended() { return xterm_.WaitFor(0ms).has_value(); }

 private:
  static std::vector<std::string> Arguments(const std::string& title, Size size,
                                            const std::string& typed) {
    std::vector<std::string> arguments{"-T", title, "-bg", kTerminalBackground};
    if (size == Size::kFullScreen) {
      arguments.push_back("-fullscreen");
    } else {
      arguments.insert(arguments.end(), {"-geometry", "40x4+0+0"});
    }
    arguments.insert(arguments.end(), {"-e", "sh", "-c", "exec cat > \"$1\"", "sh", typed});
    return arguments;
  }

  testsupport::TempFolder folder_;
  std::string title_;
  std::string typed_;
  ChildProcess xterm_;
  std::uint64_t window_ = 0;
};

// Parameter: the window manager.
class KeyboardFocusTest : public DesktopRecorderTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  KeyboardFocusTest() : DesktopRecorderTest(1920, 1080) {}
  // A desktop of that size instead.
  KeyboardFocusTest(int width, int height) : DesktopRecorderTest(width, height) {}

  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ = std::make_unique<testsupport::WindowManager>(display_.displayName(), GetParam());
    ASSERT_TRUE(manager_->running()) << GetParam() << " did not take the display";
    screen_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(screen_->connected());
    ShowWindowsOnTheDisplay();
  }

  // Waits for condition as WaitUntil does, noting meanwhile every moment the
  // watched program has lost the active window or the keyboard.
  bool Until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 60s) {
    return testsupport::WaitUntil(
        [&] {
          if (watched_ != 0) Sample();
          return condition();
        },
        timeout);
  }

  // The program must stay the active window, and the keyboard must never be
  // in a window of the recorder. The window manager may park the keyboard
  // on a window of its own for a moment while windows come and go (openbox
  // does when a recording starts and ends); keys then reach no program.
  void Sample() {
    const std::uint64_t active = manager_->ActiveWindow();
    const std::uint64_t focus = manager_->KeyboardFocus();
    const bool inProgram = manager_->KeyboardFocusIn(watched_);
    const bool withManager = focus == manager_->OwnWindow();
    if (active == watched_ && (inProgram || withManager)) {
      if (withManager) ++parkedWithManager_;
      return;
    }
    lost_ << "after " << run_.CountInLogs("状态为：") << " tips: active window " << active
          << ", keyboard in " << focus << ", the user's program is " << watched_ << "\n";
  }

  bool UntilLogged(const std::string& text, std::size_t count = 1) {
    return Until([&] { return run_.CountInLogs(text) >= count; });
  }

  // The recorder's window of that title is shown and seen on the screen:
  // where it lies, the screen shows its paper, and the terminal's background
  // at most through its transparent rounded corners where a compositor
  // draws them (a window under the terminal shows no paper at all).
  bool Seen(const std::string& title) {
    const std::uint64_t window = ShownWindow(title);
    if (window == 0) return false;
    const std::vector<std::uint32_t> pixels = screen_->ReadScreen(screen_->WindowArea(window));
    if (pixels.empty()) return false;
    const auto share = [&](std::uint32_t colour) {
      return static_cast<double>(std::count(pixels.begin(), pixels.end(), colour)) /
             static_cast<double>(pixels.size());
    };
    return share(kPaper) > 0.3 && share(kTerminalColour) < 0.1;
  }

  // Waits until the window is seen; the user's program must have the
  // keyboard meanwhile.
  bool UntilSeen(const std::string& title) {
    return Until([&] { return Seen(title); }, 30s);
  }

  // The terminal is shown over the whole screen.
  bool CoversTheScreen() {
    const std::vector<std::uint32_t> corners =
        screen_->ReadScreen(testsupport::ScreenArea{0, 0, 1920, 1});
    return !corners.empty() &&
           std::all_of(corners.begin(), corners.end(),
                       [](std::uint32_t pixel) { return pixel == kTerminalColour; });
  }

  // The terminal has the keyboard and covers the screen.
  bool PresentsFullScreen(Terminal& terminal) {
    return terminal.Focus(*manager_) &&
           testsupport::WaitUntil([&] { return CoversTheScreen(); }, 30s);
  }

  // The titles of the windows the window manager lists for task bars and
  // window switchers, each followed by a space.
  std::string ListedTitles() const {
    std::string titles;
    for (const std::uint64_t window : manager_->ListedWindows()) {
      std::string title = Xdotool({"getwindowname", std::to_string(window)});
      title.erase(std::remove(title.begin(), title.end(), '\n'), title.end());
      titles += title + " ";
    }
    return titles;
  }

  // The terminal is listed, and no window of the recorder is.
  void ListsOnlyTheUsersProgram(const std::string& program) const {
    const std::string listed = ListedTitles();
    EXPECT_NE(listed.find(program), std::string::npos) << listed;
    for (const char* title : {"TavixRecorder ", "RecordingTimer ", "ProcessMoiveAnimation ",
                              "MicrophoneSelection "}) {
      EXPECT_EQ(listed.find(title), std::string::npos) << listed;
    }
  }

  std::uint64_t TsSize() const {
    const std::string ts = run_.TransportStreamFile();
    return ts.empty() ? 0 : platform::fs::FileSize(ts).value_or(0);
  }

  // The recording goes on: its file grows further.
  bool Grows() {
    const std::uint64_t before = TsSize();
    return Until([&] { return TsSize() > before + 32 * 1024; });
  }

  std::string Mp4() const {
    for (const auto& file : testsupport::ListFiles(run_.drive())) {
      if (std::filesystem::path(file).extension() == ".mp4") return file;
    }
    return {};
  }

  // A second launch: the countdown, then the recording with its timer.
  void StartRecording() {
    ChildProcess second = run_.Launch(environment_);
    EXPECT_EQ(second.WaitFor(10s), 1);
  }

  // The timer's stop is clicked, the save question is seen, and "保存"
  // saves the recording with its picture and its sound.
  void StopAndSave() {
    ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
    ASSERT_TRUE(UntilLogged(kSaveQuestion)) << run_.Logs();
    EXPECT_TRUE(UntilSeen("TavixRecorder")) << "the save question is not seen";
    ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
    EXPECT_EQ(testsupport::StreamCodecs(Mp4()), "aac h264 ");
  }

  void EndRecorder(ChildProcess& recorder) {
    recorder.Signal(SIGTERM);
    EXPECT_TRUE(recorder.WaitFor(30s).has_value());
  }

  std::unique_ptr<testsupport::WindowManager> manager_;
  std::unique_ptr<testsupport::XPainter> screen_;
  std::uint64_t watched_ = 0;
  std::ostringstream lost_;
  int parkedWithManager_ = 0;
};

TEST_P(KeyboardFocusTest, TheUsersProgramKeepsTheKeyboardWhileTheRecorderRecordsAndAsks) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();

  auto presenting = std::make_unique<Terminal>("presentation", Terminal::Size::kSmall);
  ASSERT_TRUE(presenting->Focus(*manager_));
  watched_ = presenting->window();

  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(Until([&] { return TsSize() > 64 * 1024; })) << run_.Logs();
  const std::uint64_t timer = ShownWindow("RecordingTimer");
  ASSERT_NE(timer, 0u);

  // "Next slide" keys go to the presentation, not to the timer's button.
  TypeKeys({"a", "space", "b", "Tab", "c", "Return"});
  EXPECT_TRUE(Until([&] { return presenting->Typed() == "a b\tc\n"; }, 30s))
      << "typed: " << presenting->Typed();
  EXPECT_TRUE(Grows());
  EXPECT_EQ(run_.CountInLogs(kStopClicked), 0u);
  EXPECT_EQ(run_.CountInLogs(kTimerStopped), 0u);

  // Alt+F4 closes the active window, which is the user's program (the
  // manager then parks the keyboard as it likes).
  watched_ = 0;
  TypeKeys({"alt+F4"});
  EXPECT_TRUE(Until([&] { return presenting->Ended(); }, 30s)) << "Alt+F4 did not reach the terminal";
  // A close request aimed at the timer (through the window manager, which
  // does not manage it, and straight to the window) leaves it on screen.
  manager_->RequestClose(timer);
  manager_->DeliverCloseRequest(timer);
  ASSERT_TRUE(UntilLogged(kCloseIgnored)) << run_.Logs();
  EXPECT_EQ(ShownWindow("RecordingTimer"), timer);
  EXPECT_TRUE(Grows());
  EXPECT_EQ(run_.CountInLogs(kTimerStopped), 0u);

  // The user opens another program; a click on the timer still stops.
  auto writing = std::make_unique<Terminal>("notes", Terminal::Size::kSmall);
  ASSERT_TRUE(writing->Focus(*manager_));
  watched_ = writing->window();
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  EXPECT_TRUE(manager_->KeyboardFocusIn(writing->window())) << "the click took the keyboard";
  ASSERT_TRUE(UntilLogged(kSaveQuestion)) << run_.Logs();
  std::uint64_t question = 0;
  ASSERT_TRUE(Until([&] { return (question = ShownWindow("TavixRecorder")) != 0; }));

  // Tab, Tab, Space (and Return) in the program leave the question unanswered.
  TypeKeys({"d", "Tab", "Tab", "space", "Return"});
  EXPECT_TRUE(Until([&] { return writing->Typed() == "d\t\t \n"; }, 30s))
      << "typed: " << writing->Typed();
  manager_->RequestClose(question);
  manager_->DeliverCloseRequest(question);
  ASSERT_TRUE(UntilLogged(kCloseIgnored, 2)) << run_.Logs();
  watched_ = 0;
  TypeKeys({"alt+F4"});
  EXPECT_TRUE(Until([&] { return writing->Ended(); }, 30s)) << "Alt+F4 did not reach the terminal";
  EXPECT_EQ(ShownWindow("TavixRecorder"), question);
  EXPECT_EQ(run_.CountInLogs(kAnswered), 0u);

  // "保存" is still a click away, and the recording is kept.
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  EXPECT_FALSE(Mp4().empty());
  EXPECT_TRUE(run_.TransportStreamFile().empty());
  EXPECT_EQ(lost_.str(), "");
  std::cout << "keyboard parked with the window manager in " << parkedWithManager_
            << " samples\n";
  EndRecorder(recorder);
}

class FullScreenTest : public KeyboardFocusTest {};

TEST_P(FullScreenTest, TheWindowsAreSeenAndClickedAboveAFullScreenProgramThatKeepsTheKeyboard) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  Terminal presenting("slides", Terminal::Size::kFullScreen);
  ASSERT_TRUE(PresentsFullScreen(presenting));
  watched_ = presenting.window();

  StartRecording();
  EXPECT_TRUE(UntilSeen("TavixRecorder")) << "the countdown is not seen";
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen";
  ListsOnlyTheUsersProgram(presenting.title());
  TypeKeys({"a", "space", "b", "Return"});
  EXPECT_TRUE(Until([&] { return presenting.Typed() == "a b\n"; }, 30s))
      << "typed: " << presenting.Typed();
  ASSERT_TRUE(Grows()) << run_.Logs();

  // The click lands on the button, not in the presentation under it.
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(UntilLogged(kSaveQuestion)) << run_.Logs();
  EXPECT_TRUE(UntilSeen("TavixRecorder")) << "the save question is not seen";
  ListsOnlyTheUsersProgram(presenting.title());
  TypeKeys({"space", "c", "Return"});
  EXPECT_TRUE(Until([&] { return presenting.Typed() == "a b\n c\n"; }, 30s))
      << "typed: " << presenting.Typed();
  EXPECT_EQ(run_.CountInLogs(kAnswered), 0u);

  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  EXPECT_EQ(testsupport::StreamCodecs(Mp4()), "aac h264 ");
  EXPECT_TRUE(Until([&] { return CoversTheScreen(); }, 30s)) << "the presentation is not shown again";
  EXPECT_TRUE(manager_->KeyboardFocusIn(presenting.window()));
  EXPECT_EQ(lost_.str(), "");
  EndRecorder(recorder);
}

class WorkspaceTest : public KeyboardFocusTest {};

TEST_P(WorkspaceTest, TheTimerIsSeenAndStopsOnAnotherWorkspace) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  Terminal presenting("slides", Terminal::Size::kFullScreen);
  ASSERT_TRUE(PresentsFullScreen(presenting));

  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(UntilSeen("RecordingTimer"));

  // The second workspace: the presentation stays on the first.
  ASSERT_EQ(manager_->CurrentWorkspace(), 0);
  manager_->ShowWorkspace(1);
  ASSERT_TRUE(Until([&] { return manager_->CurrentWorkspace() == 1 && !CoversTheScreen(); }, 30s));
  EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen on the second workspace";
  EXPECT_TRUE(Grows());
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(UntilLogged(kSaveQuestion)) << run_.Logs();
  EXPECT_TRUE(UntilSeen("TavixRecorder")) << "the save question is not seen";

  // Back on the first workspace, the question is still there to answer.
  manager_->ShowWorkspace(0);
  ASSERT_TRUE(Until([&] { return manager_->CurrentWorkspace() == 0; }, 30s));
  EXPECT_TRUE(UntilSeen("TavixRecorder"));
  ListsOnlyTheUsersProgram(presenting.title());
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  EXPECT_EQ(testsupport::StreamCodecs(Mp4()), "aac h264 ");
  EndRecorder(recorder);
}

class ScreenLockTest : public KeyboardFocusTest {
 protected:
  using Locker = testsupport::ScreenLocker::Program;

  // i3lock's colour, in no window of the recorder and not the terminal's.
  static constexpr char kLockColour[] = "3050A0";
  static constexpr std::uint32_t kLock = 0x3050A0;

  // Where the locker's cover is seen: xsecurelock leaves a pixel free at
  // each edge, where the terminal stays seen.
  static testsupport::ScreenArea LockArea(Locker locker) {
    return locker == Locker::kI3lock ? testsupport::ScreenArea{0, 0, 1920, 1080}
                                     : testsupport::ScreenArea{1, 1, 1918, 1078};
  }

  // What the locker draws: i3lock one colour; xsecurelock its saver (black)
  // in the compositor's overlay window and its cover (white) on the root,
  // which picom paints over the saver wherever something under the cover
  // changes (the terminal's cursor, a window shown or withheld there). The
  // recorder's windows draw coloured text on their paper.
  static std::set<std::uint32_t> LockColours(Locker locker) {
    return locker == Locker::kI3lock ? std::set<std::uint32_t>{kLock}
                                     : std::set<std::uint32_t>{0x000000, 0xFFFFFF};
  }

  // Every pixel of the lock's area is the locker's.
  bool OnlyTheLockIsSeen() { return OnlyTheLock(screen_->ReadScreen(lockArea_)); }

  bool OnlyTheLock(const std::vector<std::uint32_t>& pixels) const {
    return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [&](std::uint32_t pixel) {
      return lockColours_.count(pixel) != 0;
    });
  }

  // Keeps a grab that shows more than the lock, for whoever looks into the
  // failure: the picture (a PNG in the test's temporary folder), where the
  // pixels that are not the lock's lie, the root's windows as they stand
  // right after, and the recorder's word on withholding its windows.
  std::string KeepFrame(const std::vector<std::uint32_t>& pixels, int grab) {
    std::ostringstream kept;
    kept << "grab " << grab << " after " << run_.CountInLogs("状态为：") << " tips";
    int left = lockArea_.width, top = lockArea_.height, right = -1, bottom = -1;
    std::map<std::uint32_t, int> colours;
    for (int y = 0; y < lockArea_.height; ++y) {
      for (int x = 0; x < lockArea_.width; ++x) {
        const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * lockArea_.width + x];
        if (lockColours_.count(pixel) != 0) continue;
        ++colours[pixel];
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right >= 0) {
      kept << ": not the lock's in x " << lockArea_.x + left << "-" << lockArea_.x + right << ", y "
           << lockArea_.y + top << "-" << lockArea_.y + bottom << ", colours";
    }
    // The commonest colours: a window's paper and text, not its smoothed edges.
    std::vector<std::pair<int, std::uint32_t>> commonest;
    for (const auto& [colour, count] : colours) commonest.emplace_back(count, colour);
    std::sort(commonest.rbegin(), commonest.rend());
    for (std::size_t i = 0; i < commonest.size() && i < 8; ++i) {
      kept << " " << std::hex << std::setw(6) << std::setfill('0') << commonest[i].second << std::dec
           << " x" << commonest[i].first;
    }
    if (commonest.size() > 8) kept << " and " << commonest.size() - 8 << " more";
    const std::string picture = ::testing::TempDir() + testsupport::UniqueName("lock-grab") + ".png";
    if (testsupport::WritePng(picture, lockArea_.width, lockArea_.height, pixels)) {
      kept << "\npicture: " << picture;
    }
    kept << "\nwindows of the root, bottom to top:\n" << screen_->DescribeStacking();
    std::istringstream logs(run_.Logs());
    for (std::string line; std::getline(logs, line);) {
      if (line.find("Kept windows") != std::string::npos || line.find("otice") != std::string::npos) {
        kept << line << "\n";
      }
    }
    return kept.str();
  }

  // At the locked screen the board's button starts a recording: grabs of
  // the lock's area through the countdown and into the recording show
  // nothing but the lock. After the unlock, the timer is seen above the
  // presentation, stops, and the recording is saved.
  void RecordAtTheLockedScreen(Locker program) {
    // A compositor draws every window where it stands in the stacking: what
    // the locker's window does not lie above is drawn over the lock.
    testsupport::CompositingManager compositor(display_.displayName());
    if (!compositor.running()) GTEST_SKIP() << "picom does not composite this display";
    ChildProcess recorder = run_.Launch(environment_);
    ASSERT_TRUE(Ready()) << run_.Logs();
    Terminal presenting("slides", Terminal::Size::kFullScreen);
    ASSERT_TRUE(PresentsFullScreen(presenting));
    testsupport::ScreenLocker locker(display_.displayName(), kLockColour, program);
    lockArea_ = LockArea(program);
    lockColours_ = LockColours(program);
    // Locked as a user is locked out: the lock is all the screen shows, and
    // the locker holds the keyboard and the pointer (i3lock shows its window
    // before it takes them).
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !locker.Running() || (OnlyTheLockIsSeen() && screen_->InputHeldByAnother()); }, 30s));
    if (!locker.Running()) GTEST_SKIP() << "the locker cannot lock this display";

    StartRecording();
    int grabs = 0;
    int grabsShowingMore = 0;
    int grabsWhileRecording = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 90s;
    std::string firstShowingMore;
    while (grabsWhileRecording < 20 && std::chrono::steady_clock::now() < giveUp) {
      const std::vector<std::uint32_t> pixels = screen_->ReadScreen(lockArea_);
      if (!OnlyTheLock(pixels)) {
        if (grabsShowingMore == 0 && !pixels.empty()) firstShowingMore = KeepFrame(pixels, grabs);
        ++grabsShowingMore;
      }
      ++grabs;
      if (run_.CountInLogs("开始录制计时器") > 0 && TsSize() > 64 * 1024) ++grabsWhileRecording;
    }
    EXPECT_EQ(grabsShowingMore, 0) << "of " << grabs << " grabs show more than the lock; the first, "
                                   << firstShowingMore;
    ASSERT_EQ(grabsWhileRecording, 20) << run_.Logs();
    EXPECT_GE(run_.CountInLogs("状态为：TavixRecorderTipsStates::RecordCountdown"), 1u);
    EXPECT_EQ(ShownWindow("RecordingTimer"), 0u) << "the timer is on the screen under the lock";
    EXPECT_TRUE(Grows());
    EXPECT_TRUE(OnlyTheLockIsSeen());

    // The microphone drops out and comes back meanwhile: its notices are not
    // drawn over the lock either, the tray icon's balloon included.
    ASSERT_TRUE(daemon_->UnplugMicrophone());
    ASSERT_TRUE(run_.WaitForLog("已经消失", 1, 60s)) << run_.Logs();
    ASSERT_TRUE(daemon_->PlugMicrophoneIn());
    int grabsAfterTheNotice = 0;
    int noticeGrabsShowingMore = 0;
    std::string firstNoticeShowingMore;
    const auto noticeGiveUp = std::chrono::steady_clock::now() + 90s;
    while (grabsAfterTheNotice < 20 && std::chrono::steady_clock::now() < noticeGiveUp) {
      const std::vector<std::uint32_t> pixels = screen_->ReadScreen(lockArea_);
      if (!OnlyTheLock(pixels)) {
        if (noticeGrabsShowingMore == 0 && !pixels.empty()) firstNoticeShowingMore = KeepFrame(pixels, grabs);
        ++noticeGrabsShowingMore;
      }
      ++grabs;
      if (run_.CountInLogs("Notice on the tray icon: 麦克风连接已经恢复") > 0) ++grabsAfterTheNotice;
    }
    EXPECT_EQ(noticeGrabsShowingMore, 0) << "grabs around the notice show more than the lock; the first, "
                                         << firstNoticeShowingMore;
    ASSERT_EQ(grabsAfterTheNotice, 20) << run_.Logs();

    // The user unlocks: the timer is seen above the presentation, and stops.
    ASSERT_TRUE(locker.Unlock());
    EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen after the lock";
    // A balloon held meanwhile (where there is a notification area) is shown now.
    if (run_.CountInLogs("Balloon held while the screen is locked: 麦克风连接已经恢复") > 0) {
      EXPECT_TRUE(run_.WaitForLog("Balloon shown now that the screen is unlocked: 麦克风连接已经恢复", 1, 30s))
          << run_.Logs();
    }
    StopAndSave();
    EndRecorder(recorder);
  }

  testsupport::ScreenArea lockArea_;
  std::set<std::uint32_t> lockColours_;
};

TEST_P(ScreenLockTest, NothingOfTheRecorderIsDrawnOverTheLockedScreenAndTheTimerIsThereAfter) {
  RecordAtTheLockedScreen(Locker::kI3lock);
}

class XsecurelockTest : public ScreenLockTest {};

TEST_P(XsecurelockTest, NothingOfTheRecorderIsDrawnOverItsCoverAndTheTimerIsThereAfter) {
  RecordAtTheLockedScreen(Locker::kXsecurelock);
}

class CoverUnderTheProgramTest : public KeyboardFocusTest {};

// A window no manager manages over the whole screen, lowered under the
// user's full-screen program (as a live wallpaper or a desktop-drawing
// program makes), is no lock: the timer is seen and its stop clicked.
TEST_P(CoverUnderTheProgramTest, TheTimerIsSeenAndStops) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  Terminal presenting("slides", Terminal::Size::kFullScreen);
  ASSERT_TRUE(PresentsFullScreen(presenting));
  const std::uint64_t cover = screen_->CreateWindow(0, 0, 1920, 1080, 0x806040);
  screen_->Lower(cover);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return CoversTheScreen(); }, 30s));

  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen";
  ASSERT_TRUE(Grows()) << run_.Logs();
  StopAndSave();
  EndRecorder(recorder);
  screen_->DestroyWindow(cover);
}

// icewm without its task bar, a window no manager manages over the whole
// screen at the bottom (a live wallpaper), and no program on the workspace.
class MenuOverACoverTest : public KeyboardFocusTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ = std::make_unique<testsupport::WindowManager>(display_.displayName(), GetParam(), false);
    ASSERT_TRUE(manager_->running()) << GetParam() << " did not take the display";
    screen_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(screen_->connected());
    ShowWindowsOnTheDisplay();
  }

  // The window manager's start menu holds the keyboard and the pointer while
  // it is open over the cover: no lock, the timer stays seen.
  void OpenTheMenuWhileTheTimerIsSeen() {
    TypeKeys({"ctrl+Escape"});
    ASSERT_TRUE(Until([] { return !Xdotool({"search", "--onlyvisible", "--classname", "icemenu"}).empty(); }, 30s))
        << "the menu did not open";
    int unseen = 0;
    for (int look = 0; look < 20; ++look) {
      if (!Seen("RecordingTimer")) ++unseen;
    }
    EXPECT_EQ(unseen, 0) << "of 20 looks while the menu is open";
    EXPECT_EQ(run_.CountInLogs("Kept windows withheld"), 0u);
    TypeKeys({"Escape"});
  }
};

TEST_P(MenuOverACoverTest, TheTimerStaysWhileTheMenuIsOpen) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  const std::uint64_t cover = screen_->CreateWindow(0, 0, 1920, 1080, kTerminalColour);
  screen_->Lower(cover);
  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen";

  OpenTheMenuWhileTheTimerIsSeen();
  StopAndSave();
  EndRecorder(recorder);
  screen_->DestroyWindow(cover);
}

// The cover lies over the user's full-screen program (a kiosk program's
// window that holds nothing), and the menu opens over the cover.
TEST_P(MenuOverACoverTest, TheTimerStaysAboveACoverOverAProgramWhileTheMenuIsOpen) {
  constexpr std::uint32_t kKiosk = 0x806040;
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  Terminal presenting("slides", Terminal::Size::kFullScreen);
  ASSERT_TRUE(PresentsFullScreen(presenting));
  const std::uint64_t cover = screen_->CreateWindow(0, 0, 1920, 1080, kKiosk);
  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen above the cover";

  OpenTheMenuWhileTheTimerIsSeen();
  StopAndSave();
  EndRecorder(recorder);
  screen_->DestroyWindow(cover);
}

class SelfRaisingCoverTest : public KeyboardFocusTest {};

// A window no manager manages over the whole screen that raises itself
// whenever anything comes over it, holding nothing: the timer is raised
// over it a few times a second at most, not once for each of its raises,
// and is seen and stopped once it is gone.
TEST_P(SelfRaisingCoverTest, TheTimerTradesPlacesWithItOnlyAFewTimesASecond) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen";

  auto cover = std::make_unique<testsupport::SelfRaisingCover>(display_.displayName(), 1920, 1080, 0x806040);
  ASSERT_TRUE(cover->shown());
  // The timer goes above it, it answers, and soon the raises are bounded.
  ASSERT_TRUE(Until([&] { return run_.CountInLogs("Kept windows raised again too often") > 0; }, 30s))
      << run_.Logs();
  // What is measured is a rate: the restacks of 10 s.
  const int before = cover->restacks();
  const auto end = std::chrono::steady_clock::now() + 10s;
  testsupport::WaitUntil([&] { return std::chrono::steady_clock::now() >= end; }, 20s);
  const int restacks = cover->restacks() - before;
  // Two raises a second and the cover's answers.
  EXPECT_LE(restacks, 60);
  std::cout << "the cover was restacked " << restacks << " times in 10 s\n";
  cover.reset();
  EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen once the cover is gone";
  StopAndSave();
  EndRecorder(recorder);
}

// Two monitors side by side, 1920 x 1080 each, on one screen.
class TwoMonitorsTest : public KeyboardFocusTest {
 protected:
  TwoMonitorsTest() : KeyboardFocusTest(3840, 1080) {}

  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(testsupport::SplitIntoMonitors(display_.displayName(), 2))
        << "the screen was not split into two monitors";
    manager_ = std::make_unique<testsupport::WindowManager>(display_.displayName(), GetParam());
    ASSERT_TRUE(manager_->running()) << GetParam() << " did not take the display";
    screen_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(screen_->connected());
    ShowWindowsOnTheDisplay();
  }
};

// A window no manager manages over the whole of the timer's monitor,
// holding neither the keyboard nor the pointer (a video wall, a kiosk
// program on that display): the timer comes above it, its stop is clicked
// and the recording saved.
TEST_P(TwoMonitorsTest, TheTimerComesAboveAWindowOverItsMonitorThatHoldsNothing) {
  constexpr std::uint32_t kWall = 0x806040;
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  StartRecording();
  ASSERT_TRUE(UntilLogged("开始录制计时器")) << run_.Logs();
  ASSERT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen";

  const testsupport::ScreenArea timer = screen_->WindowArea(ShownWindow("RecordingTimer"));
  const int monitorLeft = timer.x < 1920 ? 0 : 1920;
  const std::uint64_t wall = screen_->CreateWindow(monitorLeft, 0, 1920, 1080, kWall);
  EXPECT_TRUE(UntilSeen("RecordingTimer")) << "the timer is not seen above the window";
  const std::vector<std::uint32_t> middle =
      screen_->ReadScreen(testsupport::ScreenArea{monitorLeft + 960, 540, 1, 1});
  EXPECT_EQ(middle, std::vector<std::uint32_t>{kWall}) << "the window is not shown";
  ASSERT_TRUE(Grows()) << run_.Logs();
  StopAndSave();
  EXPECT_EQ(run_.CountInLogs("Kept windows withheld"), 0u);
  EndRecorder(recorder);
  screen_->DestroyWindow(wall);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, KeyboardFocusTest,
                         ::testing::Values("openbox", "metacity", "fluxbox", "icewm"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, FullScreenTest,
                         ::testing::Values("openbox", "metacity", "fluxbox", "icewm"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, WorkspaceTest,
                         ::testing::Values("openbox", "metacity", "fluxbox", "icewm"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, ScreenLockTest, ::testing::Values("openbox", "fluxbox", "icewm"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, XsecurelockTest, ::testing::Values("openbox"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, CoverUnderTheProgramTest, ::testing::Values("openbox"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, MenuOverACoverTest, ::testing::Values("icewm"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, TwoMonitorsTest, ::testing::Values("openbox"));
INSTANTIATE_TEST_SUITE_P(WindowManagers, SelfRaisingCoverTest, ::testing::Values("openbox"));

}  // namespace
