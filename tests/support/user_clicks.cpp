#include "tests/support/user_clicks.h"

#include "platform/process/process.h"

namespace testsupport {

using namespace std::chrono_literals;

namespace {

// The first shown window whose name matches the pattern, as xdotool names
// it; empty while none is shown.
std::string VisibleWindowMatching(const std::string& pattern) {
  const auto found =
      platform::process::Run("xdotool", {"search", "--onlyvisible", "--name", pattern}, 30s);
  const std::string& output = found.exitCode == 0 ? found.output : std::string();
  return output.substr(0, output.find('\n'));
}

// The window of that title; empty while none is shown.
std::string VisibleWindow(const std::string& title) {
  return VisibleWindowMatching("^" + title + "$");
}

// Clicks a point of the window until the program logs what the click does;
// a click the window was not ready for is lost, and the next one is not.
bool ClickUntilLogged(const RecorderRun& run, const std::string& title, int x, int y,
                      const std::string& logged) {
  std::string window;
  if (!WaitUntil([&] { return !(window = VisibleWindow(title)).empty(); }, 30s)) return false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    platform::process::Run("xdotool", {"mousemove", "--sync", "--window", window, std::to_string(x),
                                       std::to_string(y), "click", "1"},
                           30s);
    if (run.WaitForLog(logged, 1, 5s)) return true;
  }
  return false;
}

}  // namespace

std::uint64_t ShownWindow(const std::string& title) {
  const std::string window = VisibleWindow(title);
  return window.empty() ? 0 : std::stoull(window);
}

bool ClickStop(const RecorderRun& run) {
  // The stop button sits at the right end of the recording timer.
  return ClickUntilLogged(run, "RecordingTimer", 210, 30, "停止录制计时器");
}

bool StartSaving(const RecorderRun& run) {
  // The tip window asks whether to save; "保存" is its left button.
  return run.WaitForLog("状态为：TavixRecorderTipsStates::RecordComplete", 1, 30s) &&
         ClickUntilLogged(run, "TavixRecorder", 140, 270, "用户选择转换文件");
}

bool ClickSave(const RecorderRun& run) {
  return StartSaving(run) &&
         run.WaitForLog("状态为：TavixRecorderTipsStates::RecordSaveComplete", 1, 180s);
}

bool AnswerFolderQuestion(const RecorderRun& run, const std::string& folder) {
  std::string window;
  // xdotool matches the window's Latin-1 name, where the Chinese of the
  // title "请您选择磁盘空间大于3G的磁盘" is garbled; its "3G" is not.
  if (!WaitUntil([&] { return !(window = VisibleWindowMatching("3G")).empty(); }, 30s)) {
    return false;
  }
  // The dialog's name field starts with the keyboard; what a first attempt
  // typed before the dialog was ready is replaced by the next.
  for (int attempt = 0; attempt < 5; ++attempt) {
    platform::process::Run("xdotool", {"windowfocus", "--sync", window}, 30s);
    platform::process::Run("xdotool", {"key", "ctrl+a"}, 30s);
    platform::process::Run("xdotool", {"type", "--delay", "20", folder}, 60s);
    platform::process::Run("xdotool", {"key", "Return"}, 30s);
    if (run.WaitForLog("用户选择存储目录为:", 1, 5s)) return true;
  }
  return false;
}

bool ChooseMicrophone(const RecorderRun& run, int row) {
  // The rows' radio buttons: 40 pixels square, 70 pixels in, under the
  // 70-pixel title, the first 25 pixels down and each 65 below the last.
  return ClickUntilLogged(run, "MicrophoneSelection", 90, 70 + 25 + 65 * (row - 1) + 20,
                          "用户点击按钮[");
}

bool ClickContinue(const RecorderRun& run) {
  // "继续" is the left button of the offer too.
  return run.WaitForLog("状态为：TavixRecorderTipsStates::CrashRecovery", 1, 30s) &&
         ClickUntilLogged(run, "TavixRecorder", 140, 270, "崩溃后继续录制并静默保存文件.");
}

}  // namespace testsupport
