/*
 * Runs the three screen-capture back ends (duplication, front buffer and GDI) against a SimDisplay
 * installed as the platform display system. SimCapture installs the simulated display with manual
 * frame advance in SetUp and removes it in TearDown. Make sets each back end's display name,
 * cursor flag and start time directly on its fields before any Init call. Buffer gives the caller
 * a frame whose stated capacity stops short of guard bytes, so a test can tell whether a capture
 * wrote past that capacity or wrote anything at all. ShowsDesktop compares every pixel with
 * SimDisplay's pattern at the offset where the capture should start. The parameterised suite
 * covers behaviour shared by all back ends, and the fixed tests cover what only one back end does,
 * cursor drawing and time stamps.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "capture/KVDXGIScreenCapture.h"
#include "capture/KVDXScreenCapture.h"
#include "capture/KVGDIScreenCapture.h"
#include "platform/display/sim_display.h"

namespace {

using platform::display::Rect;
using platform::display::SimDisplay;

const std::wstring kPrimary = L"\\\\.\\DISPLAY1";
const std::wstring kSecond = L"\\\\.\\DISPLAY2";
const Rect kPrimaryRect{0, 0, 1920, 1080};
// Every byte starts with this value, so any byte that differs has been written.
constexpr std::uint8_t kGuard = 0xA5;

// A caller's buffer with guard bytes behind the part the frame may use.
struct Buffer {
  // Allocates 64 extra bytes beyond the usable part, but the capacity reported to a back end
  // excludes them.
  explicit Buffer(std::size_t usable) : bytes(usable + 64, kGuard), capacity(usable) {}
  CaptureFrame Frame() {
    CaptureFrame frame;
    frame.data = bytes.data();
    frame.capacity = static_cast<std::uint32_t>(capacity);
    return frame;
  }
  // Checks only the tail past capacity, for captures that are allowed to fill the usable part.
  bool GuardIntact() const {
    for (std::size_t i = capacity; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  // Checks the whole buffer, for captures that must fail before writing anything.
  bool Untouched() const {
    for (std::uint8_t b : bytes) {
      if (b != kGuard) return false;
    }
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::size_t capacity;
};

std::uint32_t PixelOf(const CaptureFrame& frame, int x, int y) {
  // Assumes 4 bytes per pixel and rows packed back to back at the frame's width. For example,
  // pixel (2, 1) of a 640-wide frame is index 642.
  return reinterpret_cast<const std::uint32_t*>(frame.data)[std::size_t(y) * frame.width + x];
}

// Every pixel against the desktop pattern seen from (originX, originY).
::testing::AssertionResult ShowsDesktop(const CaptureFrame& frame, int originX, int originY,
                                        std::uint32_t frameNumber) {
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t expected = SimDisplay::PatternPixel(originX + x, originY + y, frameNumber);
      if (PixelOf(frame, x, y) != expected) {
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex
                                             << PixelOf(frame, x, y) << ", expected " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class SimCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // With auto-advance off, the frame number stays 0 until AdvanceFrame is called, and
    // ShowsDesktop relies on that number.
    sim_->SetAutoAdvance(false);
    platform::display::InstallSystem(sim_);
  }
  void TearDown() override { platform::display::InstallSystem(nullptr); }

  template <typename Backend>
  std::unique_ptr<Backend> Make(const std::wstring& displayName = kPrimary) {
    auto capture = std::make_unique<Backend>();
    capture->_displayName = displayName;
    capture->_drawCursor = false;
    capture->_startMs = KVWinScreenCapture::SteadyClockMilliseconds();
    return capture;
  }

  std::shared_ptr<SimDisplay> sim_ = std::make_shared<SimDisplay>();
  // Holds exactly one 1920×1080 frame at 4 bytes per pixel.
  Buffer buffer_{1920 * 1080 * 4};
};

// What every back end does alike.
class EveryBackend : public SimCapture, public ::testing::WithParamInterface<const char*> {
 protected:
  // Any parameter other than the first two selects GDI.
  std::unique_ptr<KVWinScreenCapture> MakeBackend() {
    const std::string name = GetParam();
    if (name == "duplication") return Make<KVDXGIScreenCapture>();
    if (name == "front_buffer") return Make<KVDXScreenCapture>();
    return Make<KVGDIScreenCapture>();
  }
};

TEST_P(EveryBackend, CapturesTheDesktopExactly) {
  auto capture = MakeBackend();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  EXPECT_TRUE(capture->IsReady());
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_EQ(frame.size, 1920u * 1080u * 4u);
  EXPECT_EQ(frame.data, buffer_.bytes.data());
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
  EXPECT_TRUE(buffer_.GuardIntact());
}

TEST_P(EveryBackend, ReInitCapturesAPartOfTheDesktopFromItsPlace) {
  auto capture = MakeBackend();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  // Rects are left, top, right, bottom, so this one is 740 − 100 = 640 wide and 530 − 50 = 480
  // high, starting at desktop (100, 50).
  ASSERT_TRUE(capture->ReInit(Rect{100, 50, 740, 530}));
  EXPECT_EQ(capture->Target(), sim_->DesktopWindow());
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  EXPECT_TRUE(ShowsDesktop(frame, 100, 50, 0));
}

TEST_P(EveryBackend, UsesItsOwnBufferWhenTheCallerHasNone) {
  auto capture = MakeBackend();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  CaptureFrame frame;
  ASSERT_TRUE(capture->Capture(&frame));
  // When the frame brings no data pointer, the back end fills its own buffer and points the frame
  // at it.
  EXPECT_EQ(frame.data, capture->OwnBuffer());
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
}

TEST_P(EveryBackend, RefusesABufferTooSmallAndNeverWritesPastIt) {
  auto capture = MakeBackend();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  // One byte short of a full frame, so the capture has to refuse before it writes anything.
  Buffer small(1920 * 1080 * 4 - 1);
  CaptureFrame frame = small.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_TRUE(small.Untouched());
  CaptureFrame none = small.Frame();
  // A zero capacity with a non-null data pointer is refused as well.
  none.capacity = 0;
  EXPECT_FALSE(capture->Capture(&none));
  EXPECT_TRUE(small.Untouched());
}

TEST_P(EveryBackend, InitialisesOnTheFirstCaptureAndFollowsAGeometryChange) {
  auto capture = MakeBackend();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  // After Release, Capture is expected to initialise the back end again by itself.
  capture->Release();
  EXPECT_FALSE(capture->IsReady());
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(capture->IsReady());

  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1280, 720});
  // The duplication learns of the change as a lost device and starts over.
  bool captured = false;
  // Up to three attempts, because the first capture after the change may fail while duplication
  // restarts.
  for (int attempt = 0; attempt < 3 && !captured; ++attempt) {
    frame = buffer_.Frame();
    captured = capture->Capture(&frame);
  }
  ASSERT_TRUE(captured);
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
}

TEST_P(EveryBackend, StartsAfreshWhenTheDeviceCannotBeOpened) {
  // Init fails while no device can be opened; a later Capture retries once the device is back.
  sim_->SetDeviceAvailable(false);
  auto capture = MakeBackend();
  EXPECT_FALSE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  EXPECT_FALSE(capture->IsReady());
  CaptureFrame frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  sim_->SetDeviceAvailable(true);
  EXPECT_TRUE(capture->Capture(&frame));
}

TEST_P(EveryBackend, FailsWhenNoSurfaceCanBeMade) {
  // The Init result is ignored: whatever it returns, Capture must fail and leave the buffer
  // untouched.
  sim_->FailSurfaceCreation(true);
  auto capture = MakeBackend();
  capture->Init(sim_->DesktopWindow(), kPrimaryRect);
  CaptureFrame frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_TRUE(buffer_.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Capture, EveryBackend,
                         ::testing::Values("duplication", "front_buffer", "gdi"));

TEST_F(SimCapture, DuplicationNeedsTheDisplaysName) {
  // An empty display name or one the simulation does not know makes Init fail.
  EXPECT_FALSE(Make<KVDXGIScreenCapture>(L"")->Init(sim_->DesktopWindow(), kPrimaryRect));
  EXPECT_FALSE(Make<KVDXGIScreenCapture>(L"\\\\.\\DISPLAY9")->Init(sim_->DesktopWindow(), kPrimaryRect));
  auto capture = Make<KVDXGIScreenCapture>();
  EXPECT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  EXPECT_EQ(capture->GetRect(), kPrimaryRect);
}

TEST_F(SimCapture, DuplicationDeliversTheLastImageAgainWhenNothingChanged) {
  auto capture = Make<KVDXGIScreenCapture>();
  capture->_drawCursor = false;  // as a recording captures
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
  EXPECT_FALSE(frame.redelivered);

  // Refilling the buffer makes the repeated image prove it was copied in again rather than left
  // over.
  std::fill(buffer_.bytes.begin(), buffer_.bytes.end(), kGuard);
  frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));  // times out: the same image again
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
  EXPECT_TRUE(frame.redelivered);

  sim_->AdvanceFrame();
  frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 1));
  EXPECT_FALSE(frame.redelivered);

  // With the cursor drawn in, an image delivered again may differ.
  capture->_drawCursor = true;
  frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_FALSE(frame.redelivered);
}

TEST_F(SimCapture, DuplicationStartsOverAfterALostDevice) {
  auto capture = Make<KVDXGIScreenCapture>();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  // The first capture after a lost device fails and clears the ready state; the next one starts
  // over.
  sim_->LoseDevice();
  frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_FALSE(capture->IsReady());
  frame = buffer_.Frame();
  EXPECT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(capture->IsReady());
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
}

TEST_F(SimCapture, DuplicationOfARotatedDisplayDeliversThePanelImage) {
  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1080, 1920});
  // A portrait monitor rect with orientation 1 is delivered as a 1920×1080 landscape panel image.
  sim_->SetOrientation(kPrimary, 1);
  auto capture = Make<KVDXGIScreenCapture>();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), Rect{0, 0, 1080, 1920}));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(frame.height, 1080);
  // For example, panel column 800, row 300 shows desktop (1079 − 300, 800) = (779, 800).
  for (const auto& [column, row] : {std::pair{0, 0}, {1919, 1079}, {800, 300}, {5, 1070}}) {
    // Panel (row, column) shows desktop (1079 - row, column).
    EXPECT_EQ(PixelOf(frame, column, row), SimDisplay::PatternPixel(1079 - row, column, 0));
  }
}

TEST_F(SimCapture, DuplicationDrawsTheCursorWhereTheRotatedPanelShowsIt) {
  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1080, 1920});
  sim_->SetOrientation(kPrimary, 1);
  auto capture = Make<KVDXGIScreenCapture>();
  capture->_drawCursor = true;
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), Rect{0, 0, 1080, 1920}));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  // The arrow's black hot spot at desktop (100, 100) lands on panel row
  // 1080 - 100, column 100; without rotation it would be at (100, 100).
  EXPECT_EQ(PixelOf(frame, 100, 980), 0xFF000000u);
  // Panel (100, 100) shows desktop (979, 100), where there is no arrow, so only the pattern is
  // expected.
  EXPECT_EQ(PixelOf(frame, 100, 100), SimDisplay::PatternPixel(1079 - 100, 100, 0));
}

TEST_F(SimCapture, DuplicationRefusesAPortraitDisplaySoThatAnotherBackEndIsTaken) {
  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1080, 1920});
  auto capture = Make<KVDXGIScreenCapture>();
  // A portrait display without rotation fails Init, and RefusesDisplay tells the caller to choose
  // another back end.
  EXPECT_FALSE(capture->Init(sim_->DesktopWindow(), Rect{0, 0, 1080, 1920}));
  EXPECT_TRUE(capture->RefusesDisplay());
  CaptureFrame frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_TRUE(buffer_.Untouched());

  // The same display through the window back end works.
  auto gdi = Make<KVGDIScreenCapture>();
  ASSERT_TRUE(gdi->Init(sim_->DesktopWindow(), Rect{0, 0, 1080, 1920}));
  frame = buffer_.Frame();
  ASSERT_TRUE(gdi->Capture(&frame));
  EXPECT_EQ(frame.width, 1080);

  // Turning portrait while capturing is refused as well.
  sim_->SetMonitorRect(kPrimary, kPrimaryRect);
  // Init on a landscape rect clears the refusal, so the later refusal comes from the geometry
  // change during capture alone.
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  EXPECT_FALSE(capture->RefusesDisplay());
  sim_->SetMonitorRect(kPrimary, Rect{0, 0, 1080, 1920});
  frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_TRUE(capture->RefusesDisplay());
}

TEST_F(SimCapture, FrontBufferCopiesThePartOfTheMonitorAskedFor) {
  auto capture = Make<KVDXScreenCapture>();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), Rect{100, 50, 740, 530}));
  // GetRect reports the whole monitor, while the frame covers only the sub-rect that was asked
  // for.
  EXPECT_EQ(capture->GetRect(), kPrimaryRect);
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 640);
  EXPECT_EQ(frame.height, 480);
  EXPECT_TRUE(ShowsDesktop(frame, 100, 50, 0));
}

TEST_F(SimCapture, FrontBufferReadsASecondMonitorFromItsOwnCorner) {
  const Rect second{1920, 0, 2560, 480};
  sim_->SetMonitors({{kPrimary, kPrimaryRect, 0, 1, true}, {kSecond, second, 0, 2, false}});
  auto capture = Make<KVDXScreenCapture>(kSecond);
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), second));
  EXPECT_EQ(capture->GetRect(), second);
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 640);
  // The pattern is in desktop coordinates, so the second monitor's frame starts at x = 1920.
  EXPECT_TRUE(ShowsDesktop(frame, 1920, 0, 0));
}

TEST_F(SimCapture, GdiCapturesAWindowFromItsOwnCorner) {
  const auto window = sim_->AddWindow(Rect{100, 50, 164, 98});
  auto capture = Make<KVGDIScreenCapture>();
  ASSERT_TRUE(capture->Init(window, Rect{100, 50, 164, 98}));
  // The capture rect is relative to the window: 164 − 100 = 64 wide and 98 − 50 = 48 high.
  EXPECT_EQ(capture->CaptureRect(), (Rect{0, 0, 64, 48}));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.height, 48);
  EXPECT_TRUE(ShowsDesktop(frame, 100, 50, 0));
}

TEST_F(SimCapture, GdiReleasesEverythingAfterAFailedBlitAndStartsAgain) {
  auto capture = Make<KVGDIScreenCapture>();
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  sim_->FailNextBlits(1);
  CaptureFrame frame = buffer_.Frame();
  EXPECT_FALSE(capture->Capture(&frame));
  EXPECT_FALSE(capture->IsReady());
  // After the failed blit, both the ready state and the back end's own buffer are gone, and the
  // next Capture rebuilds them.
  EXPECT_EQ(capture->OwnBuffer(), nullptr);
  frame = buffer_.Frame();
  EXPECT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(ShowsDesktop(frame, 0, 0, 0));
}

TEST_F(SimCapture, GdiFailsToStartOnAWindowThatIsGone) {
  const auto window = sim_->AddWindow(Rect{100, 50, 164, 98});
  sim_->DestroyWindow(window);
  auto capture = Make<KVGDIScreenCapture>();
  // A window that has already been destroyed makes Init fail without allocating a buffer.
  EXPECT_FALSE(capture->Init(window, Rect{100, 50, 164, 98}));
  EXPECT_FALSE(capture->IsReady());
  EXPECT_EQ(capture->OwnBuffer(), nullptr);
}

TEST_F(SimCapture, CursorIsDrawnIntoCapturedFramesWhenAskedFor) {
  auto capture = Make<KVGDIScreenCapture>();
  capture->_drawCursor = true;
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  // The simulated arrow's outline is black from its hot spot at (100, 100).
  EXPECT_EQ(PixelOf(frame, 100, 100), 0xFF000000u);
  // (101, 105) is inside the arrow and white, while (99, 100) lies left of the hot spot and keeps
  // the desktop pattern.
  EXPECT_EQ(PixelOf(frame, 101, 105), 0xFFFFFFFFu);
  EXPECT_EQ(PixelOf(frame, 99, 100), SimDisplay::PatternPixel(99, 100, 0));
}

TEST_F(SimCapture, FrameTimeStampsCountFromTheStart) {
  auto capture = Make<KVDXScreenCapture>();
  // Starting 40 s in the past means the first stamp is at least 40000 ms, with up to 600000 ms
  // allowed for a slow run.
  capture->_startMs = KVWinScreenCapture::SteadyClockMilliseconds() - 40000;
  ASSERT_TRUE(capture->Init(sim_->DesktopWindow(), kPrimaryRect));
  CaptureFrame frame = buffer_.Frame();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_GE(frame.timeStamp, 40000u);
  EXPECT_LT(frame.timeStamp, 40000u + 600000u);
}

}  // namespace
