/*
 * Exercises the capture base class through BaseOnlyCapture, a subclass whose Init only releases,
 * sets the target and marks itself ready, against a SimDisplay installed as the display system.
 * The display tests set monitors or display paths on the simulator and read back the rect,
 * orientation and change state the base derives from them. The cursor tests draw into a small
 * frame of background pixels and compare only the pixels that changed. BlendPixel and
 * CaptureFailureLog are tested on their own, without the fixture. Fixture tests rely on SetUp
 * installing the simulator before the capture is made, and on TearDown destroying the capture
 * before uninstalling it.
 */
#include "capture/KVWinScreenCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/display/sim_display.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::display::DisplayConfig;
using platform::display::DisplayPath;
using platform::display::Rect;
using platform::display::SimDisplay;

const std::wstring kPrimary = L"\\\\.\\DISPLAY1";
const std::wstring kSecond = L"\\\\.\\DISPLAY2";
const Rect kPrimaryRect{0, 0, 1920, 1080};

// The base's own behaviour, without a capture technique.
class BaseOnlyCapture : public KVWinScreenCapture {
 public:
  // Release comes first so a repeated Init, as ReInit makes, starts with no own buffer; SetTarget
  // then allocates one for the new rect.
  bool Init(WindowId target, Rect rect) override {
    Release();
    SetTarget(target, rect);
    _ready = true;
    return true;
  }
  bool ReInit(Rect rect) override { return Init(_target, rect); }
  // Always fails, so these tests reach only the base's helpers and never a captured frame.
  bool Capture(CaptureFrame*) override { return false; }
  // Frees the buffer SetTarget made, so the SetTarget test sees a fresh allocation on each pass.
  bool Release() override {
    _ready = false;
    FreeOwnBuffer();
    return true;
  }
  // Returns an empty rect; the tests read CaptureRect, OriginRect and DisplayRect from the base
  // instead.
  Rect GetRect() override { return {}; }
};

// Formats a rect as {left,top,right,bottom} for failure messages.
std::string Describe(const Rect& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom) + "}";
}

class CaptureBase : public ::testing::Test {
 protected:
  // The simulator is installed before the capture is constructed; the scale-watcher test expects a
  // capture made here to receive the simulator's DPI reports.
  void SetUp() override {
    sim_->SetAutoAdvance(false);
    platform::display::InstallSystem(sim_);
    capture_ = std::make_unique<BaseOnlyCapture>();
  }
  // The capture is destroyed while the simulator is still installed, in the reverse of SetUp's
  // order.
  void TearDown() override {
    capture_.reset();
    platform::display::InstallSystem(nullptr);
  }
  // Replaces the whole monitor list with the primary at kPrimaryRect and a second display at rect,
  // so each case sees only its own second display.
  void SetSecondDisplay(const Rect& rect) {
    sim_->SetMonitors({{kPrimary, kPrimaryRect, 0, 1, true}, {kSecond, rect, 0, 2, false}});
  }

  std::shared_ptr<SimDisplay> sim_ = std::make_shared<SimDisplay>();
  std::unique_ptr<BaseOnlyCapture> capture_;
};

TEST_F(CaptureBase, GetDisplayRectAcceptsANamedDisplayOnlyWithinTheSizeLimits) {
  struct Case {
    const char* what;
    std::wstring name;
    Rect second;
    Rect expected;
  };
  // Accepted sizes stop one short of 7680 wide and 4320 high: the first case is 7679 x 4319 and
  // passes, while one more column or row falls back to the primary rect. A zero-width rect, an
  // unknown name and an empty name fall back the same way.
  const Case cases[] = {
      {"largest accepted", kSecond, {1920, 0, 1920 + 7679, 4319}, {1920, 0, 1920 + 7679, 4319}},
      {"one column too wide", kSecond, {1920, 0, 1920 + 7680, 1080}, kPrimaryRect},
      {"one row too high", kSecond, {1920, 0, 3840, 4320}, kPrimaryRect},
      {"no width", kSecond, {1920, 0, 1920, 1080}, kPrimaryRect},
      {"unknown display", L"\\\\.\\DISPLAY9", {1920, 0, 3840, 1080}, kPrimaryRect},
      {"no name", L"", {1920, 0, 3840, 1080}, kPrimaryRect},
  };
  for (const Case& c : cases) {
    SetSecondDisplay(c.second);
    capture_->_displayName = c.name;
    EXPECT_EQ(capture_->GetDisplayRect(), c.expected) << c.what;
  }
}

TEST_F(CaptureBase, GetDisplayRectFindsTheTargetIdAmongTheDisplayPaths) {
  // A path pairs a target id with an index into modes; the rect returned is the mode at that
  // index.
  const std::vector<Rect> modes = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {-1280, 0, 0, 720}};
  struct Case {
    const char* what;
    std::uint32_t targetId;
    std::vector<DisplayPath> paths;
    Rect expected;
  };
  // Traced second case: both paths carry target 5 and the later one points at index 2, so modes[2]
  // {-1280,0,0,720} wins. Index 3 lies past the three modes, and target id 0 is never looked up;
  // both give the primary.
  const Case cases[] = {
      {"matching path", 5, {{4, 0}, {5, 1}}, modes[1]},
      {"a later match replaces an earlier", 5, {{5, 1}, {5, 2}}, modes[2]},
      {"source mode outside the modes", 5, {{5, 3}}, kPrimaryRect},
      {"no such target", 6, {{4, 0}, {5, 1}}, kPrimaryRect},
      {"no target id", 0, {{0, 1}}, kPrimaryRect},
  };
  for (const Case& c : cases) {
    sim_->SetDisplayConfig(DisplayConfig{c.paths, modes});
    capture_->_targetId = c.targetId;
    EXPECT_EQ(capture_->GetDisplayRect(), c.expected) << c.what;
  }
  // A matched source mode 7680 wide breaks the same width limit as a named display, so the primary
  // is returned.
  sim_->SetDisplayConfig(DisplayConfig{{{5, 0}}, {{0, 0, 7680, 1080}}});
  capture_->_targetId = 5;
  EXPECT_EQ(capture_->GetDisplayRect(), kPrimaryRect) << "oversized source mode";
}

TEST_F(CaptureBase, GetDisplayOrientationReadsTheNamedDisplayOrThePrimary) {
  // Orientation is the third field of each monitor entry: 2 on the primary, 3 on the second
  // display.
  sim_->SetMonitors({{kPrimary, kPrimaryRect, 2, 1, true}, {kSecond, {1920, 0, 2688, 1024}, 3, 2, false}});
  // With no display name set, the primary's orientation is read; an unknown name gives 0 rather
  // than the primary's value.
  EXPECT_EQ(capture_->GetDisplayOrientation(), 2);
  capture_->_displayName = kSecond;
  EXPECT_EQ(capture_->GetDisplayOrientation(), 3);
  capture_->_displayName = L"\\\\.\\DISPLAY9";
  EXPECT_EQ(capture_->GetDisplayOrientation(), 0);
}

TEST_F(CaptureBase, SetTargetKeepsARectInsideTheDisplayAndOtherwiseTakesTheWholeDisplay) {
  struct Case {
    Rect requested;
    Rect expected;
  };
  // A rect lying wholly in the 1920 x 1080 display is kept; moving any edge one pixel out, as left
  // -1 or right 1921, replaces it with the whole display.
  const Case cases[] = {
      {kPrimaryRect, kPrimaryRect},
      {{100, 50, 740, 530}, {100, 50, 740, 530}},
      {{-1, 0, 1920, 1080}, kPrimaryRect},
      {{0, -1, 1920, 1080}, kPrimaryRect},
      {{0, 0, 1921, 1080}, kPrimaryRect},
      {{0, 0, 1920, 1081}, kPrimaryRect},
  };
  const auto desktop = sim_->DesktopWindow();
  for (const Case& c : cases) {
    // Release frees the own buffer, so each case checks that SetTarget allocates one.
    capture_->Release();
    EXPECT_TRUE(capture_->SetTarget(desktop, c.requested)) << Describe(c.requested);
    EXPECT_EQ(capture_->CaptureRect(), c.expected) << Describe(c.requested);
    EXPECT_EQ(capture_->OriginRect(), c.expected) << Describe(c.requested);
    EXPECT_EQ(capture_->DisplayRect(), kPrimaryRect);
    EXPECT_EQ(capture_->Width(), c.expected.Width());
    EXPECT_EQ(capture_->Height(), c.expected.Height());
    EXPECT_NE(capture_->OwnBuffer(), nullptr);
  }
  // An existing buffer is kept as it is.
  const std::uint8_t* buffer = capture_->OwnBuffer();
  EXPECT_TRUE(capture_->SetTarget(desktop, Rect{0, 0, 16, 16}));
  EXPECT_EQ(capture_->OwnBuffer(), buffer);
}

TEST_F(CaptureBase, HasChangedFollowsTheDesktopsGeometry) {
  const auto desktop = sim_->DesktopWindow();
  // Init on the desktop ties HasChanged to the primary monitor's rect.
  ASSERT_TRUE(capture_->Init(desktop, kPrimaryRect));
  EXPECT_FALSE(capture_->HasChanged());
  // A size change reports true once and adopts the new rect as both capture and display rect, so
  // the next call is false.
  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1280, 720});
  EXPECT_TRUE(capture_->HasChanged());
  EXPECT_EQ(capture_->CaptureRect(), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(capture_->DisplayRect(), (Rect{0, 0, 1280, 720}));
  EXPECT_FALSE(capture_->HasChanged());
  // Only the position changes here, at the same 1280 x 720 size, and that still counts for the
  // desktop, unlike for a window below.
  sim_->SetMonitorRect(kPrimary, Rect{10, 0, 1290, 720});
  EXPECT_TRUE(capture_->HasChanged());
}

TEST_F(CaptureBase, HasChangedFollowsATargetWindow) {
  const auto window = sim_->AddWindow(Rect{100, 100, 500, 400});
  ASSERT_TRUE(capture_->Init(window, Rect{100, 100, 500, 400}));
  EXPECT_FALSE(capture_->HasChanged());
  sim_->SetWindowRect(window, Rect{200, 150, 600, 450});  // moved, same size
  // For a window only a size change counts; the move alone leaves HasChanged false.
  EXPECT_FALSE(capture_->HasChanged());
  sim_->SetWindowRect(window, Rect{200, 150, 640, 450});  // resized
  // The resize is reported once, and the capture rect follows the window to its new place and
  // size.
  EXPECT_TRUE(capture_->HasChanged());
  EXPECT_EQ(capture_->CaptureRect(), (Rect{200, 150, 640, 450}));
  EXPECT_FALSE(capture_->HasChanged());

  struct Case {
    const char* what;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  const Case cases[] = {
      {"minimised", [&] { sim_->SetWindowIconic(window, true); }, [&] { sim_->SetWindowIconic(window, false); }},
      {"hidden", [&] { sim_->SetWindowVisible(window, false); }, [&] { sim_->SetWindowVisible(window, true); }},
      {"destroyed", [&] { sim_->DestroyWindow(window); }, [] {}},
  };
  // Unlike a resize, these states are not absorbed: HasChanged stays true on every call until the
  // state is undone. Destroyed comes last because it cannot be undone.
  for (const Case& c : cases) {
    c.apply();
    EXPECT_TRUE(capture_->HasChanged()) << c.what;
    EXPECT_TRUE(capture_->HasChanged()) << c.what << ", asked again";
    c.undo();
  }
}

TEST_F(CaptureBase, FillFrameInfoDescribesTheCaptureAndLeavesTheDataAlone) {
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), Rect{0, 0, 640, 480}));
  // Stamped on the steady clock, whatever the wall clock does meanwhile.
  const std::int64_t before = KVWinScreenCapture::SteadyClockMilliseconds();
  // Back-dates the start by 5000 ms, so the stamp is at least 5000 and at most 5000 plus the time
  // the call took.
  capture_->_startMs = before - 5000;
  std::uint8_t byte = 0;
  CaptureFrame frame;
  frame.data = &byte;
  capture_->FillFrameInfo(&frame);
  const std::int64_t after = KVWinScreenCapture::SteadyClockMilliseconds();
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  // Four bytes a pixel: 640 x 480 x 4 = 1,228,800.
  EXPECT_EQ(frame.size, 640u * 480u * 4u);
  EXPECT_GE(frame.timeStamp, 5000u);
  EXPECT_LE(frame.timeStamp, static_cast<std::uint32_t>(after - before + 5000));
  // FillFrameInfo fills in the description only; the caller's data pointer is left as it was.
  EXPECT_EQ(frame.data, &byte);
}

TEST(BlendPixel, BlendsStraightAlphaInIntegers) {
  struct Case {
    std::uint32_t src;
    std::uint32_t dst;
    std::uint32_t expected;
  };
  // Half red over blue, traced: source alpha 0x80 (128) gives red 0x80 and leaves blue 0x7F of
  // 0xFF, and the result is opaque because the destination was. Two fully transparent pixels give
  // all zero, colour included.
  const Case cases[] = {
      {0x00123456, 0xFFABCDEF, 0xFFABCDEF},  // transparent source: destination unchanged
      {0xFF123456, 0xFFABCDEF, 0xFF123456},  // opaque source replaces
      {0x00123456, 0x00ABCDEF, 0x00000000},  // nothing opaque at all
      {0x80FF0000, 0xFF0000FF, 0xFF80007F},  // half red over blue
      {0x80FF0000, 0x000000FF, 0x80FF0000},  // over a transparent destination
      {0x40204060, 0x80808080, 0x9F5A6673},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KVWinScreenCapture::BlendPixel(c.src, c.dst), c.expected)
        << std::hex << c.src << " over " << c.dst;
  }
}

// A 16 x 16 colour cursor, transparent but for red at (row 0, column 0) and
// green at (row 1, column 2); hot spot (0, 0).
platform::display::CursorImage TwoPixelCursor(int x, int y) {
  // The mask is 16 rows of 2 bytes (32 bytes), all bits set, and the colour image is 16 x 16 (256)
  // zero pixels, so only the two pixels whose mask bit is cleared below are drawn.
  platform::display::CursorImage cursor;
  cursor.x = x;
  cursor.y = y;
  cursor.maskWidth = 16;
  cursor.maskHeight = 16;
  cursor.maskBytesPerRow = 2;
  cursor.maskBits.assign(32, 0xFF);
  cursor.colourPixels.assign(256, 0);
  cursor.maskBits[0] = 0x7F;  // row 0, column 0
  cursor.colourPixels[0] = 0xFFFF0000;
  cursor.maskBits[2] = 0xDF;  // row 1, column 2
  cursor.colourPixels[16 + 2] = 0xFF00FF00;
  return cursor;
}

// Frame size for cursor drawing; the pixel at (x, y) has index y * 16 + x.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 12;
constexpr std::uint32_t kBackground = 0xFF101010;

// Frame pixels that differ from the background, by index.
std::map<int, std::uint32_t> Drawn(const std::vector<std::uint32_t>& frame) {
  // Only changed pixels are kept, so an empty map means nothing was drawn.
  std::map<int, std::uint32_t> drawn;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != kBackground) drawn[static_cast<int>(i)] = frame[i];
  }
  return drawn;
}

class CursorDrawing : public CaptureBase {
 protected:
  // Each call draws on a fresh background frame, so results never carry over between rotations or
  // cases.
  std::map<int, std::uint32_t> Draw(int rotation) {
    std::vector<std::uint32_t> frame(kFrameWidth * kFrameHeight, kBackground);
    capture_->DrawCursor(frame.data(), kFrameWidth, kFrameHeight, rotation);
    return Drawn(frame);
  }
};

TEST_F(CursorDrawing, PlacesPixelsByRotation) {
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), kPrimaryRect));
  sim_->SetCursor(TwoPixelCursor(5, 4));
  struct Case {
    int rotation;
    std::map<int, std::uint32_t> expected;
  };
  // Red sits at the cursor position (5,4), and green two right and one down at (7,5). Traced
  // mappings: rotation 1 puts (x,y) at row 12 - x, column y; rotation 2 at row 11 - y, column 15 -
  // x; rotation 3 at row x, column 16 - y, so red lands at 5*16 + 12 = 6*16 - 4. Rotation 4 draws
  // nothing.
  const Case cases[] = {
      {0, {{4 * 16 + 5, 0xFFFF0000}, {5 * 16 + 7, 0xFF00FF00}}},
      {1, {{(12 - 5) * 16 + 4, 0xFFFF0000}, {(12 - 7) * 16 + 5, 0xFF00FF00}}},
      {2, {{(11 - 4) * 16 + (15 - 5), 0xFFFF0000}, {(11 - 5) * 16 + (15 - 7), 0xFF00FF00}}},
      {3, {{6 * 16 - 4, 0xFFFF0000}, {8 * 16 - 5, 0xFF00FF00}}},
      {4, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Draw(c.rotation), c.expected) << "rotation " << c.rotation;
}

TEST_F(CursorDrawing, SkipsTheFirstRowAndColumnAndEverythingOffTheFrame) {
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), kPrimaryRect));
  struct Case {
    int x;
    int y;
    std::map<int, std::uint32_t> expected;
  };
  // Column 0 and row 0 are never drawn, even though they lie inside the frame. Points left of,
  // right of or below the 16 x 12 frame are dropped pixel by pixel, so the other pixel of the
  // cursor still appears.
  const Case cases[] = {
      {0, 3, {{4 * 16 + 2, 0xFF00FF00}}},   // red would land on column 0
      {3, 0, {{1 * 16 + 5, 0xFF00FF00}}},   // red would land on row 0
      {-1, 5, {{6 * 16 + 1, 0xFF00FF00}}},  // red left of the frame
      {14, 4, {{4 * 16 + 14, 0xFFFF0000}}}, // green right of the frame
      {5, 11, {{11 * 16 + 5, 0xFFFF0000}}}, // green below the frame
      {500, 500, {}},
  };
  for (const Case& c : cases) {
    sim_->SetCursor(TwoPixelCursor(c.x, c.y));
    EXPECT_EQ(Draw(0), c.expected) << "cursor at " << c.x << "," << c.y;
  }
}

TEST_F(CursorDrawing, ScalesThePositionByTheReportedDpiBeforeTakingTheOrigin) {
  // The cases below are worked against a system DPI of 96.
  ASSERT_EQ(capture_->SystemDpi(), 96.0);
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), Rect{1, 1, 17, 13}));
  sim_->SetCursor(TwoPixelCursor(4, 3));
  struct Case {
    unsigned int dpi;
    int redIndex;
  };
  // The cursor (4,3) is scaled by dpi / 96 and truncated before the capture origin (1,1) is taken
  // off. At 120: 4 x 1.25 = 5, and 3 x 1.25 = 3.75 becomes 3, giving (4,2). A DPI of 0 leaves the
  // position unscaled.
  const Case cases[] = {
      {0, 2 * 16 + 3},    // nothing reported yet: (4, 3) - (1, 1)
      {96, 2 * 16 + 3},   // the system's own
      {144, 3 * 16 + 5},  // (6, 4) - (1, 1)
      {120, 2 * 16 + 4},  // (5, 3) - (1, 1)
  };
  for (const Case& c : cases) {
    capture_->OnDpiChanged(c.dpi);
    const auto drawn = Draw(0);
    EXPECT_EQ(drawn.count(c.redIndex), 1u) << "dpi " << c.dpi;
    // The capture keeps whatever was reported, including 0.
    EXPECT_EQ(capture_->ReportedDpi(), c.dpi);
  }
}

TEST_F(CursorDrawing, MonochromeCursorsPaintBlackWhiteAndInvert) {
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), kPrimaryRect));
  platform::display::CursorImage cursor;
  cursor.x = 2;
  cursor.y = 2;
  cursor.maskWidth = 16;
  cursor.maskHeight = 4;  // two AND rows above two XOR rows
  cursor.maskBytesPerRow = 2;
  cursor.maskBits = {0x3F, 0xFF, 0xFF, 0xFF,   // AND: columns 0 and 1 clear on row 0
                     0x50, 0x00, 0x00, 0x00};  // XOR: columns 1 and 3 set on row 0
  sim_->SetCursor(cursor);
  // The background colour 0x101010 inverts to 0xEFEFEF while alpha stays 0xFF. Column 2, with AND
  // 1 and XOR 0, keeps the background and so is absent from the map.
  const std::map<int, std::uint32_t> expected = {
      {2 * 16 + 2, 0xFF000000},  // AND 0, XOR 0: black
      {2 * 16 + 3, 0xFFFFFFFF},  // AND 0, XOR 1: white
      {2 * 16 + 5, 0xFFEFEFEF},  // AND 1, XOR 1: inverted, still opaque
  };
  EXPECT_EQ(Draw(0), expected);
}

TEST_F(CursorDrawing, DrawsNothingWhenTurnedOffOrWhenTheCursorCannotBeRead) {
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), kPrimaryRect));
  sim_->SetCursor(TwoPixelCursor(5, 4));
  // With drawing off, the cursor is not read and the link is never asked for.
  capture_->_drawCursor = false;
  EXPECT_TRUE(Draw(0).empty());
  EXPECT_EQ(sim_->AccessLinkCalls(), 0);

  capture_->_drawCursor = true;
  EXPECT_FALSE(Draw(0).empty());
  EXPECT_FALSE(Draw(0).empty());
  EXPECT_EQ(sim_->AccessLinkCalls(), 1);  // never asked again once linked
  EXPECT_TRUE(capture_->Linked());

  // A cursor that is not showing, no cursor at all, and a mask of 3 bytes where 32 are needed each
  // draw nothing.
  auto hidden = TwoPixelCursor(5, 4);
  hidden.showing = false;
  sim_->SetCursor(hidden);
  EXPECT_TRUE(Draw(0).empty());
  sim_->SetCursor(std::nullopt);
  EXPECT_TRUE(Draw(0).empty());
  auto broken = TwoPixelCursor(5, 4);
  broken.maskBits.resize(3);
  sim_->SetCursor(broken);
  EXPECT_TRUE(Draw(0).empty());
}

TEST_F(CursorDrawing, AsksForTheLinkUntilItIsThere) {
  // With the link not connected, every draw asks again: two draws make two calls, and the capture
  // never reports itself linked.
  sim_->SetLinkConnected(false);
  ASSERT_TRUE(capture_->Init(sim_->DesktopWindow(), kPrimaryRect));
  Draw(0);
  Draw(0);
  EXPECT_EQ(sim_->AccessLinkCalls(), 2);
  EXPECT_FALSE(capture_->Linked());
}

TEST_F(CaptureBase, TheScaleWatchersReportsReachTheCapture) {
  // The simulator's DPI report reaches the capture without any call on it, so the capture is
  // listening from construction on.
  sim_->ReportDpi(144);
  EXPECT_EQ(capture_->ReportedDpi(), 144u);
  capture_.reset();
  sim_->ReportDpi(96);  // after destruction: no one is called
}

TEST_F(CaptureBase, DestructionEndsEveryRunningMonitorDpiProgram) {
  testsupport::TempFolder folder;
  // Runs sleep under the monitor program's file name, twice, each for 30 s. Both must exit within
  // 5 s of the capture's destruction, so destruction ends every process of that name, not just the
  // first.
  const std::string program = folder.path() + "/" + KVWinScreenCapture::kMonitorDpiProgram;
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  testsupport::ChildProcess first(program, {"30"});
  testsupport::ChildProcess second(program, {"30"});
  ASSERT_TRUE(first.started());
  capture_.reset();
  EXPECT_TRUE(first.WaitFor(5s).has_value());
  EXPECT_TRUE(second.WaitFor(5s).has_value());
}

TEST(CaptureFailureLog, LogsTheFirstFailureThenOneLinePerInterval) {
  CaptureFailureLog log(std::chrono::seconds(5));
  const auto t0 = CaptureFailureLog::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    std::chrono::milliseconds at;
    std::uint64_t expected;
  };
  // Occur returns 1 for the first failure, then 0 until 5000 ms have passed since the last logged
  // line. At that point it returns the failures counted since, itself included: at 5000 ms that is
  // 1, 4999 and 5000, so 3; at 20000 ms it is 5001 and 20000, so 2.
  const Step steps[] = {{0ms, 1}, {1ms, 0}, {4999ms, 0}, {5000ms, 3}, {5001ms, 0}, {20000ms, 2}};
  for (const Step& step : steps) EXPECT_EQ(log.Occur(t0 + step.at), step.expected) << step.at.count();
  // After Reset, the next failure counts as a first one and returns 1 at once.
  log.Reset();
  EXPECT_EQ(log.Occur(t0 + 20001ms), 1u);
}

}  // namespace
