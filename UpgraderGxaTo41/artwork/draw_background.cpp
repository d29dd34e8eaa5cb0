// Draws the launcher's notice background, bg_mid.png (314 x 129), into the
// folder given on the command line:
//
//   upgrader_draw_background <folder>
//
// Shapes only, no text, so the picture is the same on every machine.
#include <cstdio>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  QImage image(314, 129, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(0.5, 0.5, 313, 128), 10, 10);
  QLinearGradient shade(0, 0, 0, 129);
  shade.setColorAt(0, QColor(0x2F, 0x7C, 0xF6, 0xF0));
  shade.setColorAt(1, QColor(0x1E, 0x5F, 0xC8, 0xF0));
  painter.fillPath(card, shade);
  painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0x60), 1));
  painter.drawLine(QPointF(40, 52.5), QPointF(274, 52.5));
  painter.end();
  QDir().mkpath(QString::fromLocal8Bit(argv[1]));
  const QString file = QDir(QString::fromLocal8Bit(argv[1])).filePath("bg_mid.png");
  return image.save(file, "PNG") ? 0 : 1;
}
