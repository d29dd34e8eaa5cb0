// The recorder program's windows over a user's full-screen program of a
// bright colour, under openbox with no compositor and with picom: where a
// window lies, the screen shows the window's pictures and, through its
// rounded corners and the empty part below the microphone chooser's rows,
// the program under it; never black, which none of the pictures hold, also
// after a compositor stops or starts while the timer shows.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TavixRecorder/app/desktop_recorder_test.h"
#include "tests/platform/display/window_manager.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/user_clicks.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// The program's colour: none of the windows' pictures is drawn in it.
constexpr char kProgramBackground[] = "#F0C020";
constexpr std::uint32_t kProgramColour = 0xF0C020;
// The paper the windows are drawn on, and the chooser's list.
constexpr std::uint32_t kPaper = 0xFFFFFF;
constexpr std::uint32_t kListPaper = 0xF5F5F5;

bool Black(std::uint32_t pixel) {
  return std::max({(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF}) < 0x30;
}

// Parameter: whether a compositing manager runs.
class WindowShapeProcessTest : public DesktopRecorderTest, public ::testing::WithParamInterface<bool> {
 protected:
  WindowShapeProcessTest() : DesktopRecorderTest(kScreenWidth, kScreenHeight) {}

  void SetUp() override {
    DesktopRecorderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    manager_ = std::make_unique<testsupport::WindowManager>(display_.displayName(), "openbox");
    ASSERT_TRUE(manager_->running()) << "openbox did not take the display";
    if (GetParam()) {
      if (!testsupport::CompositingManager::Installed()) GTEST_SKIP() << "picom is not installed";
      compositor_ = std::make_unique<testsupport::CompositingManager>(display_.displayName());
      ASSERT_TRUE(compositor_->running()) << "picom did not start";
    }
    ShowWindowsOnTheDisplay();
    screen_ = std::make_unique<testsupport::XPainter>(display_.displayName());
    ASSERT_TRUE(screen_->connected());
    // A second microphone: a start request then shows the chooser.
    ASSERT_TRUE(daemon_->Pactl({"load-module", "module-sine-source", "source_name=tavix_second_sine",
                                "rate=48000", "frequency=880"}));
  }

  // A program over the whole screen, in one colour, with no text or cursor
  // of another.
  std::unique_ptr<ChildProcess> ShowProgram() {
    auto program = std::make_unique<ChildProcess>(
        "/usr/bin/xterm",
        std::vector<std::string>{"-fullscreen", "-bg", kProgramBackground, "-fg", kProgramBackground,
                                 "-cr", kProgramBackground, "-e", "sleep", "600"});
    const bool covers = testsupport::WaitUntil(
        [&] {
          const auto pixels = screen_->ReadScreen({0, 0, kScreenWidth, kScreenHeight});
          return !pixels.empty() && std::count(pixels.begin(), pixels.end(), kProgramColour) ==
                                        static_cast<std::ptrdiff_t>(pixels.size());
        },
        60s);
    EXPECT_TRUE(covers) << "the program does not cover the screen";
    return program;
  }

  // What is wrong with the screen where the window of that title lies, ""
  // when nothing is: it shows the window's paper, no black anywhere, the
  // program through the corners of the drawn part (its top drawnHeight
  // rows) and everywhere below it.
  std::string WrongWhereShown(const std::string& title, int drawnHeight) {
    const std::uint64_t window = testsupport::ShownWindow(title);
    if (window == 0) return title + " is not shown";
    testsupport::ScreenArea area = screen_->WindowArea(window);
    // The chooser reaches below the screen's edge.
    area.height = std::min(area.height, kScreenHeight - area.y);
    const std::vector<std::uint32_t> pixels = screen_->ReadScreen(area);
    if (pixels.empty()) return title + " is not wholly on the screen";
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * area.width + x)]; };

    std::ostringstream wrong;
    int paper = 0;
    int black = 0;
    int belowNotProgram = 0;
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        const std::uint32_t pixel = at(x, y);
        if (pixel == kPaper || pixel == kListPaper) ++paper;
        if (Black(pixel)) ++black;
        if (y >= drawnHeight && pixel != kProgramColour) ++belowNotProgram;
      }
    }
    if (paper < area.width * std::min(drawnHeight, area.height) / 4) wrong << "no paper seen; ";
    if (black > 0) wrong << black << " black pixels; ";
    if (belowNotProgram > 0) wrong << belowNotProgram << " pixels below the drawn part hide the program; ";
    const int right = area.width - 1;
    const int bottom = std::min(drawnHeight, area.height) - 1;
    for (const auto& corner : {std::make_pair(0, 0), std::make_pair(right, 0),
                               std::make_pair(0, bottom), std::make_pair(right, bottom)}) {
      if (at(corner.first, corner.second) != kProgramColour) {
        wrong << "corner " << corner.first << "," << corner.second << " hides the program; ";
      }
    }
    return wrong.str();
  }

  // Waits until the window is shown and painted as it should be; what was
  // wrong at the last look otherwise.
  std::string UntilRightlyShown(const std::string& title, int drawnHeight) {
    std::string wrong;
    testsupport::WaitUntil([&] { return (wrong = WrongWhereShown(title, drawnHeight)).empty(); }, 30s);
    return wrong;
  }

  // How many pixels of the screen where the window of that title lies show
  // the program; -1 while it is not shown.
  int ProgramSeenThrough(const std::string& title) {
    const std::uint64_t window = testsupport::ShownWindow(title);
    if (window == 0) return -1;
    const std::vector<std::uint32_t> pixels = screen_->ReadScreen(screen_->WindowArea(window));
    if (pixels.empty()) return -1;
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), kProgramColour));
  }

  std::unique_ptr<testsupport::WindowManager> manager_;
  std::unique_ptr<testsupport::CompositingManager> compositor_;
  std::unique_ptr<testsupport::XPainter> screen_;
};

TEST_P(WindowShapeProcessTest, TheWindowsShowNothingBlackOverTheUsersProgram) {
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  const auto program = ShowProgram();

  // Two microphones: the chooser, two rows drawn.
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
  EXPECT_EQ(UntilRightlyShown("MicrophoneSelection", 65 * 2 + 155), "");
  ASSERT_TRUE(testsupport::ChooseMicrophone(run_, 1)) << run_.Logs();

  ASSERT_TRUE(run_.WaitForLog("开始录制计时器", 1, 60s)) << run_.Logs();
  EXPECT_EQ(UntilRightlyShown("RecordingTimer", 60), "");

  // The question after the stop is the tip window.
  ASSERT_TRUE(testsupport::ClickStop(run_)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog("状态为：TavixRecorderTipsStates::RecordComplete", 1, 60s)) << run_.Logs();
  EXPECT_EQ(UntilRightlyShown("TavixRecorder", 300), "");

  recorder.Signal(SIGTERM);
  EXPECT_TRUE(recorder.WaitFor(30s).has_value());
}

// The compositor that ran at the timer's showing stops, or one starts.
TEST_P(WindowShapeProcessTest, TheTimersShapeFollowsACompositorThatStopsOrStartsWhileItShows) {
  if (!testsupport::CompositingManager::Installed()) GTEST_SKIP() << "picom is not installed";
  ChildProcess recorder = run_.Launch(environment_);
  ASSERT_TRUE(Ready()) << run_.Logs();
  const auto program = ShowProgram();
  ChildProcess second = run_.Launch(environment_);
  EXPECT_EQ(second.WaitFor(10s), 1);
  ASSERT_TRUE(testsupport::ChooseMicrophone(run_, 1)) << run_.Logs();
  ASSERT_TRUE(run_.WaitForLog("开始录制计时器", 1, 60s)) << run_.Logs();
  ASSERT_EQ(UntilRightlyShown("RecordingTimer", 60), "");

  if (GetParam()) {
    // The soft edges of the rounded ends leave the shape: no dark outline.
    ASSERT_TRUE(compositor_->Stop());
    EXPECT_EQ(UntilRightlyShown("RecordingTimer", 60), "");
  } else {
    // The soft edges join the shape, blended over the program.
    const int hardEdged = ProgramSeenThrough("RecordingTimer");
    ASSERT_GT(hardEdged, 0);
    compositor_ = std::make_unique<testsupport::CompositingManager>(display_.displayName());
    ASSERT_TRUE(compositor_->running()) << "picom did not start";
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          const int seen = ProgramSeenThrough("RecordingTimer");
          return seen >= 0 && seen < hardEdged;
        },
        30s))
        << "the timer keeps the shape it had without a compositor";
    EXPECT_EQ(UntilRightlyShown("RecordingTimer", 60), "");
  }

  recorder.Signal(SIGTERM);
  EXPECT_TRUE(recorder.WaitFor(30s).has_value());
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowShapeProcessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("WithCompositor")
                                              : std::string("WithoutCompositor");
                         });

}  // namespace
