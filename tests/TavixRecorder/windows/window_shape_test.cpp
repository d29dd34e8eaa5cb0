// The windows take the shape of what they draw: with no compositor only
// their at least half-opaque pixels, so that the X server, which shows a
// window's pixels unblended, shows nothing dark that the pictures do not
// hold; with one, every pixel they draw. Each window in each of its layouts,
// under both, and the shape following a new layout and a compositor that
// came or went.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "platform/ui/compositor.h"
#include "tests/TavixRecorder/windows/window_test_support.h"
#include "windows/MicrophoneSelection.h"
#include "windows/ProcessMoiveAnimation.h"
#include "windows/RecordingTimer.h"
#include "windows/TavixRecorder.h"
#include "windows/WindowShape.h"

namespace {

using windowtest::PumpUntil;

MicrophoneList Microphones(int count) {
  MicrophoneList list;
  for (int i = 1; i <= count; ++i) {
    list._microphones.push_back({L"mic" + std::to_wstring(i), L"话筒 " + std::to_wstring(i)});
  }
  return list;
}

// A window made and started on a hub, and what brings it on screen.
struct ShapeCase {
  std::string name;
  std::function<std::unique_ptr<QWidget>(std::shared_ptr<MvpManager>)> make;
  std::function<void(MvpManager&)> show;
  QSize drawn;  // from the window's top left corner
};

void PrintTo(const ShapeCase& shown, std::ostream* out) { *out << shown.name; }

template <class Window>
std::unique_ptr<QWidget> Make(std::shared_ptr<MvpManager> hub) {
  auto window = std::make_unique<Window>(hub);
  window->Start();
  return window;
}

ShapeCase Tip(const std::string& name, TavixRecorderTipsStates state) {
  return {name, Make<TavixRecorder>,
          [state](MvpManager& hub) { hub._presenter->AsyncEmit(Model_View_ShowRecorderTipWindow, state); },
          QSize(560, 300)};
}

ShapeCase Chooser(int microphones) {
  const int rows = std::min(microphones, 6);
  return {"chooser_" + std::to_string(microphones) + "_microphones", Make<MicrophoneSelection>,
          [microphones](MvpManager& hub) {
            hub._presenter->AsyncEmit(Model_View_ShowMicrophoneSelection, Microphones(microphones));
          },
          QSize(560, 65 * rows + 155)};
}

std::vector<ShapeCase> Cases() {
  return {Tip("tip_one_button", RecordCountdown),
          Tip("tip_two_buttons", CrashRecovery),
          Tip("tip_three_buttons", DiskSpaceLess3G),
          Chooser(2),
          Chooser(3),
          Chooser(6),
          Chooser(8),
          {"timer", Make<RecordingTimer>,
           [](MvpManager& hub) { hub._presenter->Emit(Model_View_StartRecordingTimer, nullptr); },
           QSize(240, 60)},
          {"saving_animation", Make<ProcessMoiveAnimation>,
           [](MvpManager& hub) { hub._presenter->AsyncEmit(Model_View_ShowAnimation, true); },
           QSize(560, 300)}};
}

// What the window draws over the whole of its rectangle, its shape aside.
QImage Drawn(QWidget& window) {
  QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  window.render(&picture, QPoint(), QRegion(),
                QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
  return picture;
}

// The pixels whose place in the shape disagrees with their opacity, and the
// shaped pixels that a display without compositor shows dark (their colour
// as stored, premultiplied by their opacity).
struct Disagreement {
  int shapedTooFaint = 0;
  int leftOutOpaque = 0;
  int shapedDark = 0;
};

Disagreement Compare(const QImage& drawn, const QRegion& shape, int minimumAlpha) {
  Disagreement found;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb pixel = drawn.pixel(x, y);
      const bool shaped = shape.contains(QPoint(x, y));
      const bool opaque = qAlpha(pixel) >= minimumAlpha;
      if (shaped && !opaque) ++found.shapedTooFaint;
      if (!shaped && opaque) ++found.leftOutOpaque;
      const QRgb shown = qPremultiply(pixel);
      if (shaped && std::max({qRed(shown), qGreen(shown), qBlue(shown)}) < 0x30) ++found.shapedDark;
    }
  }
  return found;
}

// Parameter: the window in one layout, and whether a compositor runs.
class WindowShapeTest : public ::testing::TestWithParam<std::tuple<ShapeCase, bool>> {
 protected:
  void SetUp() override {
    windowtest::UseTestScreen();
    platform::ui::SetCompositorForTesting([this] { return composited_; });
  }
  void TearDown() override {
    window_.reset();
    hub_.reset();
    platform::ui::SetCompositorForTesting(nullptr);
  }

  void ShowOnce(const ShapeCase& shown) {
    hub_ = std::make_shared<MvpManager>();
    window_ = shown.make(hub_);
    shown.show(*hub_);
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  }

  bool composited_ = false;
  std::shared_ptr<MvpManager> hub_;
  std::unique_ptr<QWidget> window_;
};

TEST_P(WindowShapeTest, TheShapeIsWhatTheWindowDraws) {
  const ShapeCase& shown = std::get<0>(GetParam());
  composited_ = std::get<1>(GetParam());
  ShowOnce(shown);
  const QRegion shape = window_->mask();
  const QImage drawn = Drawn(*window_);

  // The drawn part, from the top left corner; the rest of the rectangle
  // (the chooser's lower part) is left to what lies under it.
  EXPECT_EQ(shape.boundingRect(), QRect(QPoint(0, 0), shown.drawn));
  const Disagreement found = Compare(drawn, shape, composited_ ? 1 : 128);
  EXPECT_EQ(found.shapedTooFaint, 0);
  EXPECT_EQ(found.leftOutOpaque, 0);
  if (!composited_) {
    EXPECT_EQ(found.shapedDark, 0);
  }
  // Rounded corners: the corner pixels are not drawn, the middle is.
  const QRect part(QPoint(0, 0), shown.drawn);
  for (const QPoint corner : {part.topLeft(), part.topRight(), part.bottomLeft(), part.bottomRight()}) {
    EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
  }
  EXPECT_TRUE(shape.contains(part.center()));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowShapeTest, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ShapeCase, bool>>& param) {
      return std::get<0>(param.param).name + (std::get<1>(param.param) ? "_composited" : "_alone");
    });

class ShapeChangeTest : public WindowShapeTest {};

TEST_F(ShapeChangeTest, TheChoosersShapeFollowsANewListWhileItIsShown) {
  ShowOnce(Chooser(6));
  ASSERT_EQ(window_->mask().boundingRect().height(), 65 * 6 + 155);
  // A list that replaces the open chooser's, as when microphones go.
  hub_->_presenter->AsyncEmit(Model_View_ShowMicrophoneSelection, Microphones(2));
  EXPECT_TRUE(PumpUntil([&] { return window_->mask().boundingRect().height() == 65 * 2 + 155; }))
      << window_->mask().boundingRect().height();
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(ShapeChangeTest, EachShowingAsksAgainWhetherACompositorRuns) {
  ShowOnce(Tip("tip", CrashRecovery));
  const QRegion alone = window_->mask();
  window_->hide();
  composited_ = true;
  hub_->_presenter->AsyncEmit(Model_View_ShowRecorderTipWindow, RecordComplete);
  ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  const QRegion composited = window_->mask();
  // The soft edges of the rounded corners are kept where a compositor
  // blends them, and only there.
  EXPECT_FALSE((composited - alone).isEmpty());
  EXPECT_TRUE((alone - composited).isEmpty());
  EXPECT_EQ(composited.boundingRect(), alone.boundingRect());
}

TEST(OpaquePartTest, TakesThePixelsAtLeastThatOpaque) {
  QImage picture(6, 3, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  // Row 0: alpha 255 255 0 127 128 0; row 1 the same; row 2 only the last.
  for (int y = 0; y < 2; ++y) {
    picture.setPixel(0, y, qRgba(255, 255, 255, 255));
    picture.setPixel(1, y, qRgba(0, 0, 0, 255));
    picture.setPixel(3, y, qRgba(10, 10, 10, 127));
    picture.setPixel(4, y, qRgba(10, 10, 10, 128));
  }
  picture.setPixel(5, 2, qRgba(10, 10, 10, 1));

  const QRegion half = OpaquePart(picture, 128);
  EXPECT_TRUE((half ^ (QRegion(0, 0, 2, 2) + QRegion(4, 0, 1, 2))).isEmpty());
  const QRegion any = OpaquePart(picture, 1);
  EXPECT_TRUE((any ^ (QRegion(0, 0, 2, 2) + QRegion(3, 0, 2, 2) + QRegion(5, 2, 1, 1))).isEmpty());
  // QRegion's own form, so that equal shapes compare equal.
  EXPECT_EQ(any, QRegion(0, 0, 2, 2) + QRegion(3, 0, 2, 2) + QRegion(5, 2, 1, 1));
  QImage clear(4, 4, QImage::Format_ARGB32_Premultiplied);
  clear.fill(Qt::transparent);
  EXPECT_TRUE(OpaquePart(clear, 1).isEmpty());
}

}  // namespace
