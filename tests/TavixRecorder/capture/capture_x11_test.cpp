/*
 * Runs the three capture back ends (duplication, front buffer and GDI, chosen by name) against a
 * real Xvfb server, with X11DisplaySystem installed as the display system. SetUp starts the
 * server, connects a painter, opens and installs the system, then covers the whole screen with a
 * window painted with pattern seed 1. Each test captures into the fixture's screen-sized buffer
 * and compares every pixel with PatternColour at its screen or window position, forced opaque. The
 * detail tests cover GDI on a single window, the front buffer on part of the screen, and cursor
 * drawing.
 */
#include <gtest/gtest.h>

#include "capture/KVDXGIScreenCapture.h"
#include "capture/KVDXScreenCapture.h"
#include "capture/KVGDIScreenCapture.h"
#include "platform/display/linux_x11_display.h"
#include "tests/platform/display/xvfb_server.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::display::Rect;
using testsupport::PatternColour;
using testsupport::XPainter;
using testsupport::XvfbServer;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Frame rows are read tightly packed, width pixels apart, four bytes a pixel.
std::uint32_t PixelOf(const CaptureFrame& frame, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(frame.data)[std::size_t(y) * frame.width + x];
}

::testing::AssertionResult ShowsPattern(const CaptureFrame& frame, int originX, int originY,
                                        std::uint32_t seed) {
  // originX and originY map frame pixel (x, y) to its pattern position, so a partial capture is
  // checked against the part of the screen it came from; the first wrong pixel ends the check and
  // reports both values.
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t expected = 0xFF000000u | PatternColour(originX + x, originY + y, seed);
      if (PixelOf(frame, x, y) != expected) {
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex
                                             << PixelOf(frame, x, y) << ", expected " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class X11Capture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "Xvfb did not start";
    painter_ = std::make_unique<XPainter>(server_.displayName());
    ASSERT_TRUE(painter_->connected());
    system_ = std::make_shared<platform::display::X11DisplaySystem>(server_.displayName());
    ASSERT_TRUE(system_->IsOpen());
    platform::display::InstallSystem(system_);
    // The cover window fills the 640 x 480 screen, so the whole desktop shows the seeded pattern.
    cover_ = painter_->CreateWindow(0, 0, kWidth, kHeight);
    painter_->Paint(cover_, kWidth, kHeight, 1);
  }
  void TearDown() override {
    platform::display::InstallSystem(nullptr);
    system_.reset();
    painter_.reset();
  }

  // Any name other than duplication or front_buffer gives GDI. Cursor drawing is off so frames
  // match the pattern exactly, and the start time is set for the frame stamps.
  std::unique_ptr<KVWinScreenCapture> Make(const std::string& kind) {
    std::unique_ptr<KVWinScreenCapture> capture;
    if (kind == "duplication") capture = std::make_unique<KVDXGIScreenCapture>();
    else if (kind == "front_buffer") capture = std::make_unique<KVDXScreenCapture>();
    else capture = std::make_unique<KVGDIScreenCapture>();
    capture->_displayName = system_->PrimaryDisplayName();
    capture->_drawCursor = false;
    capture->_startMs = KVWinScreenCapture::SteadyClockMilliseconds();
    return capture;
  }

  // Captures until the frame shows the pattern drawn with seed; the server
  // draws and reports damage on its own time.
  bool CaptureShowing(KVWinScreenCapture& capture, CaptureFrame& frame, int originX, int originY,
                      std::uint32_t seed) {
    // Each attempt points the frame at the whole fixture buffer before capturing; a failed
    // capture, or a frame still showing older content, just tries again for up to 10 s.
    return testsupport::WaitUntil(
        [&] {
          frame.data = buffer_.data();
          frame.capacity = static_cast<std::uint32_t>(buffer_.size());
          return capture.Capture(&frame) && ShowsPattern(frame, originX, originY, seed);
        },
        10s);
  }

  XvfbServer server_{kWidth, kHeight};
  std::unique_ptr<XPainter> painter_;
  std::shared_ptr<platform::display::X11DisplaySystem> system_;
  std::uint64_t cover_ = 0;
  // Sized for a full 640 x 480 frame at 4 bytes a pixel: 1,228,800 bytes.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kWidth * kHeight * 4);
};

TEST_P(X11Capture, CapturesTheScreenExactlyAndFollowsItsChanges) {
  auto capture = Make(GetParam());
  ASSERT_TRUE(capture->Init(system_->DesktopWindow(), Rect{0, 0, kWidth, kHeight}));
  CaptureFrame frame;
  frame.data = buffer_.data();
  frame.capacity = static_cast<std::uint32_t>(buffer_.size());
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  EXPECT_EQ(frame.size, std::uint32_t(kWidth * kHeight * 4));
  EXPECT_TRUE(ShowsPattern(frame, 0, 0, 1));

  // A still screen still yields its image.
  frame.data = buffer_.data();
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_TRUE(ShowsPattern(frame, 0, 0, 1));

  // Repainting with seed 2 need not show in the very next frame, so the check waits for it.
  painter_->Paint(cover_, kWidth, kHeight, 2);
  EXPECT_TRUE(CaptureShowing(*capture, frame, 0, 0, 2));
}

TEST_P(X11Capture, RefusesAFrameLargerThanTheCallersBuffer) {
  auto capture = Make(GetParam());
  ASSERT_TRUE(capture->Init(system_->DesktopWindow(), Rect{0, 0, kWidth, kHeight}));
  // Half the needed size, at 2 bytes a pixel; Capture must fail without writing, so every byte
  // still holds 0x5A.
  std::vector<std::uint8_t> small(kWidth * kHeight * 2, 0x5A);
  CaptureFrame frame;
  frame.data = small.data();
  frame.capacity = static_cast<std::uint32_t>(small.size());
  EXPECT_FALSE(capture->Capture(&frame));
  for (std::uint8_t byte : small) ASSERT_EQ(byte, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, X11Capture,
                         ::testing::Values("duplication", "front_buffer", "gdi"));

class X11CaptureDetails : public X11Capture {};

TEST_F(X11CaptureDetails, GdiCapturesAWindowFromItsOwnCorner) {
  const auto window = painter_->CreateWindow(40, 30, 120, 90);
  painter_->Paint(window, 120, 90, 7);
  auto capture = Make("gdi");
  // The rect is the window's screen position, 40,30 to 160,120, but the pattern is painted in
  // window coordinates, so the frame is checked from origin (0,0).
  ASSERT_TRUE(capture->Init(window, Rect{40, 30, 160, 120}));
  CaptureFrame frame;
  frame.data = buffer_.data();
  frame.capacity = static_cast<std::uint32_t>(buffer_.size());
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 120);
  EXPECT_EQ(frame.height, 90);
  EXPECT_TRUE(ShowsPattern(frame, 0, 0, 7));

  // Hidden, the window cannot be read; shown again, it can.
  painter_->Unmap(window);
  frame.data = buffer_.data();
  EXPECT_FALSE(capture->Capture(&frame));
  painter_->Map(window);
  painter_->Paint(window, 120, 90, 8);
  EXPECT_TRUE(CaptureShowing(*capture, frame, 0, 0, 8));
}

TEST_F(X11CaptureDetails, FrontBufferCapturesPartOfTheScreen) {
  auto capture = Make("front_buffer");
  ASSERT_TRUE(capture->Init(system_->DesktopWindow(), Rect{100, 50, 300, 200}));
  CaptureFrame frame;
  frame.data = buffer_.data();
  frame.capacity = static_cast<std::uint32_t>(buffer_.size());
  ASSERT_TRUE(capture->Capture(&frame));
  EXPECT_EQ(frame.width, 200);
  EXPECT_EQ(frame.height, 150);
  // The cover window was painted from the screen origin, so this 200 x 150 part starts at pattern
  // position (100,50).
  EXPECT_TRUE(ShowsPattern(frame, 100, 50, 1));
}

TEST_F(X11CaptureDetails, TheCursorIsDrawnAroundThePointerOnly) {
  painter_->MovePointer(200, 150);
  const auto cursor = system_->GetCursor();
  ASSERT_TRUE(cursor.has_value());
  auto capture = Make("gdi");
  capture->_drawCursor = true;
  ASSERT_TRUE(capture->Init(system_->DesktopWindow(), Rect{0, 0, kWidth, kHeight}));
  CaptureFrame frame;
  frame.data = buffer_.data();
  frame.capacity = static_cast<std::uint32_t>(buffer_.size());
  ASSERT_TRUE(capture->Capture(&frame));
  // The cursor image's top-left is the pointer position less its hot spot. Every pixel that
  // differs from the pattern must lie in the mask-sized box from there, and at least one pixel
  // must differ.
  const int left = 200 - cursor->xHotspot;
  const int top = 150 - cursor->yHotspot;
  int changed = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t pattern = 0xFF000000u | PatternColour(x, y, 1);
      if (PixelOf(frame, x, y) == pattern) continue;
      ++changed;
      EXPECT_TRUE(x >= left && x < left + cursor->maskWidth && y >= top && y < top + cursor->maskHeight)
          << "changed pixel (" << x << "," << y << ") outside the cursor";
    }
  }
  EXPECT_GT(changed, 0);
}

}  // namespace
