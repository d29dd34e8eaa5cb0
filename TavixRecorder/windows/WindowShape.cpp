#include "windows/WindowShape.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QEvent>
#include <QImage>
#include <QMetaObject>
#include <QRegion>
#include <QWidget>

#include "platform/ui/compositor.h"

namespace {

// Under a compositor every drawn pixel counts; without one a pixel must be at
// least half opaque to show lighter than half its colour.
constexpr int kComposited = 1;
constexpr int kUncomposited = 128;

// Keeps the window's shape to what it draws.
class ShapeKeeper : public QObject {
 public:
  explicit ShapeKeeper(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
    for (QWidget* widget : window->findChildren<QWidget*>()) widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == window_) {
      if (type == QEvent::Show) {
        // Watched first, so that a compositor starting meanwhile is not
        // missed.
        if (!compositor_) compositor_ = platform::ui::WatchCompositor([this] { ShapeLater(); });
        // Sent before the window is mapped: it is never seen unshaped.
        Shape();
      } else if (type == QEvent::Hide) {
        compositor_.reset();
      }
    } else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
               type == QEvent::Hide) {
      // A layout moves several widgets at once: one shaping after all of them.
      ShapeLater();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void ShapeLater() {
    if (pending_ || shaping_ || !window_->isVisible()) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { if (pending_ && window_->isVisible()) Shape(); }, Qt::QueuedConnection);
  }

  void Shape() {
    pending_ = false;
    // Drawing the window for its shape delivers its widgets' pending moves.
    shaping_ = true;
    window_->setMask(ArtworkShape(*window_, platform::ui::CompositorRuns()));
    shaping_ = false;
  }

  QWidget* window_;
  // While the window is shown: a compositor that starts or stops changes
  // which of its pixels the screen shows as they are.
  std::unique_ptr<platform::ui::CompositorWatch> compositor_;
  bool pending_ = false;
  bool shaping_ = false;
};

}  // namespace

QRegion OpaquePart(const QImage& picture, int minimumAlpha) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  // One band per run of rows with the same spans, as QRegion keeps its own.
  std::vector<QRect> rects;
  std::vector<QRect> band;
  std::vector<QRect> row;
  const auto closeBand = [&] { rects.insert(rects.end(), band.begin(), band.end()); };
  for (int y = 0; y < image.height(); ++y) {
    row.clear();
    const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width();) {
      if (qAlpha(pixels[x]) < minimumAlpha) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < image.width() && qAlpha(pixels[x]) >= minimumAlpha) ++x;
      row.emplace_back(start, y, x - start, 1);
    }
    const bool sameSpans =
        !band.empty() && row.size() == band.size() &&
        std::equal(row.begin(), row.end(), band.begin(), [](const QRect& a, const QRect& b) {
          return a.left() == b.left() && a.right() == b.right();
        });
    if (sameSpans) {
      for (QRect& rect : band) rect.setBottom(y);
    } else {
      closeBand();
      band = row;
    }
  }
  closeBand();
  QRegion region;
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

QRegion ArtworkShape(QWidget& window, bool composited) {
  QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  window.render(&picture, QPoint(), QRegion(),
                QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
  return OpaquePart(picture, composited ? kComposited : kUncomposited);
}

void KeepShapeOfArtwork(QWidget* window) { new ShapeKeeper(window); }
