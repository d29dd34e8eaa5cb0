// The recorder program beside a user's own program under a real window
// manager: the user types into a terminal (a stand-in for a presentation)
// while a second launch counts down, records and asks whether to save. The
// terminal keeps the keyboard throughout; its Space, Return, Tab and Alt+F4
// never reach the recorder, a close request on the recorder's windows does
// not hide the running recording or the unanswered question, and the
// recorder is still driven by clicks.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "platform/process/process.h"
#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/platform/display/window_manager.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kStopClicked[] = "用户点击停止录制按钮";
constexpr char kTimerStopped[] = "停止录制计时器";
constexpr char kSaveQuestion[] = "状态为：TavixRecorderTipsStates::RecordComplete";
constexpr char kAnswered[] = "用户选择转换文件";
constexpr char kCloseIgnored[] = "Close request ignored";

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
// a file of the test's.
class Terminal {
 public:
  explicit Terminal(const std::string& name)
      : title_(testsupport::UniqueName(name)),
        typed_(folder_.path() + "/typed"),
        xterm_("/usr/bin/xterm", {"-T", title_, "-geometry", "40x4+0+0", "-e", "sh", "-c",
                         "exec cat > \"$1\"", "sh", typed_}) {}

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
  std::string Typed() const { return testsupport::ReadFile(typed_); }
  // The terminal ends when its window is closed.
  bool Ended() { return xterm_.WaitFor(0ms).has_value(); }

 private:
  testsupport::TempFolder folder_;
  std::string title_;
  std::string typed_;
  ChildProcess xterm_;
  std::uint64_t window_ = 0;
};

class KeyboardFocusTest : public DesktopRecorderTest {
 protected:
  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ = std::make_unique<testsupport::WindowManager>(display_.displayName());
    ASSERT_TRUE(manager_->running()) << "openbox did not take the display";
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

  std::unique_ptr<testsupport::WindowManager> manager_;
  std::uint64_t watched_ = 0;
  std::ostringstream lost_;
  int parkedWithManager_ = 0;
};

TEST_F(KeyboardFocusTest, TheUsersProgramKeepsTheKeyboardWhileTheRecorderRecordsAndAsks) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();

  auto presenting = std::make_unique<Terminal>("presentation");
  ASSERT_TRUE(presenting->Focus(*manager_));
  watched_ = presenting->window();

  // A second launch: the countdown, then the recording with its timer.
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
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

  // Alt+F4 closes the active window, which is the user's program.
  TypeKeys({"alt+F4"});
  EXPECT_TRUE(Until([&] { return presenting->Ended(); }, 30s)) << "Alt+F4 did not reach the terminal";
  watched_ = 0;
  // A close request aimed at the timer itself leaves it on screen.
  manager_->RequestClose(timer);
  ASSERT_TRUE(UntilLogged(kCloseIgnored)) << run_.Logs();
  EXPECT_EQ(ShownWindow("RecordingTimer"), timer);
  EXPECT_TRUE(Grows());
  EXPECT_EQ(run_.CountInLogs(kTimerStopped), 0u);

  // The user opens another program; a click on the timer still stops.
  auto writing = std::make_unique<Terminal>("notes");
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
  ASSERT_TRUE(UntilLogged(kCloseIgnored, 2)) << run_.Logs();
  TypeKeys({"alt+F4"});
  EXPECT_TRUE(Until([&] { return writing->Ended(); }, 30s)) << "Alt+F4 did not reach the terminal";
  watched_ = 0;
  EXPECT_EQ(ShownWindow("TavixRecorder"), question);
  EXPECT_EQ(run_.CountInLogs(kAnswered), 0u);

  // "保存" is still a click away, and the recording is kept.
  ASSERT_TRUE(testsupport::ClickSave(run_)) << run_.Logs();
  EXPECT_FALSE(Mp4().empty());
  EXPECT_TRUE(run_.TransportStreamFile().empty());
  EXPECT_EQ(lost_.str(), "");
  std::cout << "keyboard parked with the window manager in " << parkedWithManager_
            << " samples\n";

  recorder.Signal(SIGTERM);
  EXPECT_TRUE(recorder.WaitFor(30s).has_value());
}

}  // namespace
