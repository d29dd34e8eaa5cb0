// Draws every picture of the recorder's windows at its exact size and writes
// them as PNG files below the folder given on the command line:
//
//   tavix_draw_artwork <folder>
//
// Only shapes are drawn, never text, so the pictures come out the same on
// every machine whatever fonts it has.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>

namespace {

// This is the palette shared by every picture. The accent and its dark shade form the gradients of
// the title band and the app icon; danger and its dark shade paint the stop button at rest and
// pressed.
const QColor kAccent(0x2F, 0x7C, 0xF6);
const QColor kAccentDark(0x1E, 0x5F, 0xC8);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kLine(0xDD, 0xE0, 0xE4);
const QColor kPressed(0xE8, 0xEC, 0xF1);
const QColor kShape(0x8A, 0x90, 0x99);
const QColor kWarning(0xF5, 0xA6, 0x23);
const QColor kDanger(0xF8, 0x2D, 0x25);
const QColor kDangerDark(0xC9, 0x1F, 0x19);

// kCorner is the radius of every rounded window and button corner drawn here; kPi turns the
// spinner's degrees into radians.
constexpr double kCorner = 12.0;
constexpr double kPi = 3.14159265358979323846;

using Painting = std::function<void(QPainter&, const QRectF&)>;

// Each entry is one output file: its path under the output folder, its pixel size, and the
// painting that fills a rectangle of exactly that size starting at (0, 0).
struct Picture {
  QString file;  // relative to the output folder
  int width;
  int height;
  Painting paint;
};

// A rectangle whose chosen corners are rounded.
QPainterPath RoundedCorners(const QRectF& r, double radius, bool topLeft, bool topRight,
                            bool bottomRight, bool bottomLeft) {
  QPainterPath path;
  // The diameter is needed because arcTo takes the bounding square of the whole circle, not the
  // radius.
  const double d = 2 * radius;
  // The path starts on the top edge, past the top-left arc when that corner is rounded, and walks
  // clockwise. Each rounded corner is a line to where its arc begins, then a quarter arc of -90
  // degrees (clockwise, as Qt counts angles anticlockwise) inside a d-by-d square in that corner.
  path.moveTo(r.left() + (topLeft ? radius : 0), r.top());
  if (topRight) {
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
  } else {
    path.lineTo(r.right(), r.top());
  }
  if (bottomRight) {
    path.lineTo(r.right(), r.bottom() - radius);
    // Example: r = (0, 0, 186, 60) and radius 12. The line ends at (186, 48), and the arc in the
    // square (162, 36, 24, 24) runs from 0 to 270 degrees, ending at (174, 60).
    path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
  } else {
    path.lineTo(r.right(), r.bottom());
  }
  if (bottomLeft) {
    path.lineTo(r.left() + radius, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
  } else {
    path.lineTo(r.left(), r.bottom());
  }
  if (topLeft) {
    path.lineTo(r.left(), r.top() + radius);
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
  } else {
    path.lineTo(r.left(), r.top());
  }
  // The path closes back to the start point, which the top-left arc or line has already reached.
  path.closeSubpath();
  return path;
}

// The title strip: white paper with rounded top corners under a band of the
// accent colour.
Painting TitleStrip(double band) {
  return [band](QPainter& p, const QRectF& r) {
    const QPainterPath shape = RoundedCorners(r, kCorner, true, true, false, false);
    p.fillPath(shape, kPaper);
    p.save();
    // Clipping keeps the square band from painting past the rounded corners into the transparent
    // outside.
    p.setClipPath(shape);
    QLinearGradient gradient(r.topLeft(), r.topRight());
    gradient.setColorAt(0, kAccent);
    gradient.setColorAt(1, kAccentDark);
    p.fillRect(QRectF(r.left(), r.top(), r.width(), band), gradient);
    p.restore();
    // The side borders start under the band. With band 6 on a 560 by 60 strip, they are 54 pixels
    // tall at x 0 and x 559, since a QRectF's right is left plus width.
    p.fillRect(QRectF(r.left(), r.top() + band, 1, r.height() - band), kLine);
    p.fillRect(QRectF(r.right() - 1, r.top() + band, 1, r.height() - band), kLine);
  };
}

// The body: plain paper with the side borders, the same in every row so it
// may be stretched to any height.
void Body(QPainter& p, const QRectF& r) {
  p.fillRect(r, kPaper);
  // The border columns sit at the same x as the title strip's, so the stacked strips line up.
  p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), kLine);
  p.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), kLine);
}

// A button of the bottom row: a rule above, a divider on the inner sides and
// rounded outer bottom corners.
Painting Button(bool roundLeft, bool roundRight, bool dividerLeft, bool dividerRight,
                bool pressed) {
  return [=](QPainter& p, const QRectF& r) {
    // RoundedCorners takes topLeft, topRight, bottomRight, bottomLeft, so roundRight goes in as
    // the bottom-right flag; the top corners stay square to meet the body above.
    const QPainterPath shape = RoundedCorners(r, kCorner, false, false, roundRight, roundLeft);
    p.fillPath(shape, pressed ? kPressed : kPaper);
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(r.left(), r.top(), r.width(), 1), kLine);
    // The dividers are inset 12 pixels from top and bottom: on a 60-pixel button each spans y 12
    // to 48.
    if (dividerLeft) p.fillRect(QRectF(r.left(), r.top() + 12, 1, r.height() - 24), kLine);
    if (dividerRight) p.fillRect(QRectF(r.right() - 1, r.top() + 12, 1, r.height() - 24), kLine);
    p.restore();
    // The outline is stroked after the clip is restored and with no brush, so it traces the
    // rounded corners over the fill.
    p.setPen(QPen(kLine, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
  };
}

// The bottom strip of the saving window: like a button row without buttons.
void BottomStrip(QPainter& p, const QRectF& r) {
  const QPainterPath shape = RoundedCorners(r, kCorner, false, false, true, true);
  p.fillPath(shape, kPaper);
  p.setPen(QPen(kLine, 1));
  p.drawPath(shape);
  // The rule over the strip is inset 24 pixels at each side: on 560 pixels it runs from x 24 to
  // 536.
  p.fillRect(QRectF(r.left() + 24, r.top(), r.width() - 48, 1), kLine);
}

// A hard disk seen from the front, in the given frame.
void DiskDrive(QPainter& p, const QRectF& frame, const QColor& light) {
  // The slot is inset 8 at the sides and sits 8 above the bottom; the light is 12 in from the
  // top-right. For the frame (8, 22, 60, 50) the slot is (16, 56, 44, 8) and the light is at (56,
  // 34).
  p.setPen(Qt::NoPen);
  p.setBrush(kShape);
  p.drawRoundedRect(frame, 8, 8);
  const QRectF slot(frame.left() + 8, frame.bottom() - 16, frame.width() - 16, 8);
  p.setBrush(QColor(0xC4, 0xC8, 0xCE));
  p.drawRoundedRect(slot, 3, 3);
  p.setBrush(light);
  p.drawEllipse(QPointF(frame.right() - 12, frame.top() + 12), 4, 4);
}

// A warning triangle with an exclamation mark.
void WarningSign(QPainter& p, const QPointF& apex, double size, const QColor& colour) {
  QPolygonF triangle;
  // A height of 0.87 times the side is about √3/2, which makes the triangle roughly equilateral.
  // The 4-pixel round-joined pen softens its corners and adds 2 pixels outside.
  triangle << apex << QPointF(apex.x() + size / 2, apex.y() + size * 0.87)
           << QPointF(apex.x() - size / 2, apex.y() + size * 0.87);
  p.setPen(QPen(colour, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.drawPolygon(triangle);
  // The mark is drawn in paper over the filled triangle: a bar from 0.3 to 0.58 of the size, then
  // a dot at 0.72, which the 4-pixel round cap makes round.
  p.setPen(QPen(kPaper, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(apex.x(), apex.y() + size * 0.3), QPointF(apex.x(), apex.y() + size * 0.58));
  p.drawPoint(QPointF(apex.x(), apex.y() + size * 0.72));
}

void DiskWarning(QPainter& p, const QRectF& r) {
  DiskDrive(p, QRectF(r.left() + 8, r.top() + 22, 60, 50), kWarning);
  // The sign is drawn after the drive, so its apex at (64, 42) covers the drive's right part,
  // which ends at x 68. Its base lies at y 73 from x 46 to 82, inside the 88-pixel picture.
  WarningSign(p, QPointF(r.left() + 64, r.top() + 42), 36, kWarning);
}

void DiskFull(QPainter& p, const QRectF& r) {
  DiskDrive(p, QRectF(r.left() + 8, r.top() + 22, 60, 50), kDanger);
  p.setPen(Qt::NoPen);
  p.setBrush(kDanger);
  // The red disc of radius 18 at (64, 62) overlaps the drive's lower right and reaches x 82 and y
  // 80. Its cross is two paper diagonals, each 14 pixels across.
  const QPointF centre(r.left() + 64, r.top() + 62);
  p.drawEllipse(centre, 18, 18);
  p.setPen(QPen(kPaper, 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre + QPointF(-7, -7), centre + QPointF(7, 7));
  p.drawLine(centre + QPointF(-7, 7), centre + QPointF(7, -7));
}

// A microphone: capsule, cradle and stand, scaled into the frame.
void Microphone(QPainter& p, const QRectF& frame, const QColor& colour, double stroke) {
  const double w = frame.width();
  const double h = frame.height();
  // The capsule takes the middle 40 percent of the width and 62 percent of the height; a corner
  // radius of half its width makes both ends semicircles.
  const QRectF capsule(frame.left() + w * 0.3, frame.top(), w * 0.4, h * 0.62);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(capsule, capsule.width() / 2, capsule.width() / 2);
  p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF cradle(frame.left() + w * 0.12, frame.top() + h * 0.2, w * 0.76, h * 0.58);
  // Qt's arc angles are in sixteenths of a degree. Starting at 180 and sweeping 180 anticlockwise
  // draws the lower half of the ellipse, which is the cradle's U.
  p.drawArc(cradle, 180 * 16, 180 * 16);
  const double stemTop = cradle.bottom();
  // The stem runs from the cradle's bottom at 0.78 of the height down to half a stroke above the
  // frame's bottom, so the round cap stays in the frame.
  p.drawLine(QPointF(frame.center().x(), stemTop), QPointF(frame.center().x(), frame.bottom() - stroke / 2));
  p.drawLine(QPointF(frame.left() + w * 0.28, frame.bottom() - stroke / 2),
             QPointF(frame.right() - w * 0.28, frame.bottom() - stroke / 2));
}

void NoMicrophone(QPainter& p, const QRectF& r) {
  Microphone(p, QRectF(r.left() + 24, r.top() + 12, 40, 64), kShape, 5);
  p.setPen(QPen(kPaper, 10, Qt::SolidLine, Qt::RoundCap));
  // A wide paper stroke goes first and the red one on the same line over it, leaving a 2.5-pixel
  // paper gap each side where the slash crosses the microphone. In the 88-pixel picture the line
  // runs from (18, 14) to (70, 74).
  p.drawLine(QPointF(r.left() + 18, r.top() + 14), QPointF(r.right() - 18, r.bottom() - 14));
  p.setPen(QPen(kDanger, 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(r.left() + 18, r.top() + 14), QPointF(r.right() - 18, r.bottom() - 14));
}

// The countdown digits, drawn as thick strokes.
Painting Digit(int digit) {
  return [digit](QPainter& p, const QRectF& r) {
    QPainterPath path;
    // The strokes stay inside a box inset 14 across and 12 down. For 64 by 92 that is l 14, rt 50,
    // t 12, b 80 and m 46.
    const double l = r.left() + 14;
    const double rt = r.right() - 14;
    const double t = r.top() + 12;
    const double b = r.bottom() - 12;
    const double m = (t + b) / 2;
    // The one is a flag from (20, 24) to (34, 12), a stem down to y 80 and a foot from x 20 to 48.
    // Any digit other than 1 or 2 gets the three's shape.
    if (digit == 1) {
      path.moveTo(r.center().x() - 12, t + 12);
      path.lineTo(r.center().x() + 2, t);
      path.lineTo(r.center().x() + 2, b);
      path.moveTo(r.center().x() - 12, b);
      path.lineTo(r.center().x() + 16, b);
    } else if (digit == 2) {
      path.moveTo(l, t + 14);
      path.cubicTo(l + 2, t - 4, rt + 2, t - 4, rt, t + 18);
      path.cubicTo(rt - 2, m, l + 8, m + 8, l, b);
      path.lineTo(rt, b);
    } else {
      path.moveTo(l, t + 10);
      path.cubicTo(l + 6, t - 4, rt + 4, t - 4, rt - 2, t + 16);
      path.cubicTo(rt - 6, m - 4, r.center().x(), m, r.center().x() - 4, m);
      path.moveTo(r.center().x() - 4, m);
      path.cubicTo(rt + 6, m, rt + 6, b + 4, r.center().x(), b);
      path.cubicTo(l + 8, b + 1, l, b - 6, l - 1, b - 10);
    }
    // The paths are open, so they are only stroked, with round caps and joins and no brush.
    p.setPen(QPen(kAccent, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  };
}

// One frame of the spinner: twelve dots, the brightest one moving on by two
// dots a frame, so six frames make a whole turn.
Painting Spinner(int frame) {
  return [frame](QPainter& p, const QRectF& r) {
    const QPointF centre = r.center();
    const double radius = r.width() * 0.36;
    p.setPen(Qt::NoPen);
    for (int dot = 0; dot < 12; ++dot) {
      // The age counts how many dots a dot lies behind the brightest one, which is dot (frame - 1)
      // * 2. For frame 2, dot 2 has age 0, dot 1 age 1 and dot 3 age 11.
      const int age = ((frame - 1) * 2 - dot + 12) % 12;
      QColor colour = kAccent;
      // Age 0 gives full opacity and size 7.5; age 11 gives 0.175 and 4.2.
      colour.setAlphaF(1.0 - age * 0.075);
      p.setBrush(colour);
      // Minus 90 degrees puts dot 0 at the top, since y grows downward, and the dots go clockwise.
      // At 96 pixels the ring radius is 34.56, and with the largest dot the ring reaches 42.06,
      // inside the picture's half-width of 48.
      const double angle = (dot * 30.0 - 90.0) * kPi / 180.0;
      const QPointF at(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
      const double size = 7.5 - age * 0.3;
      p.drawEllipse(at, size, size);
    }
  };
}

void AppIcon(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  QLinearGradient gradient(r.topLeft(), r.bottomRight());
  gradient.setColorAt(0, kAccent);
  gradient.setColorAt(1, kAccentDark);
  p.setBrush(gradient);
  // A diagonal gradient fills a square inset one pixel with 7-pixel corners. A paper disc of
  // radius 10 under a red one of 6.5 leaves a 3.5-pixel white ring.
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 7, 7);
  p.setBrush(kPaper);
  p.drawEllipse(r.center(), 10, 10);
  p.setBrush(kDanger);
  p.drawEllipse(r.center(), 6.5, 6.5);
}

void SelectDisable(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(0xB4, 0xB9, 0xC0), 2));
  p.setBrush(kPaper);
  // The empty choice is a grey 2-pixel ring inset 2, filled with paper.
  p.drawEllipse(r.adjusted(2, 2, -2, -2));
}

void SelectEnable(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  p.setPen(QPen(kPaper, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPolygonF tick;
  // The tick's three points are set for the 24 by 24 picture and are drawn as an open polyline in
  // paper over the accent disc.
  tick << QPointF(r.left() + 6.5, r.top() + 12.5) << QPointF(r.left() + 10.5, r.top() + 16.5)
       << QPointF(r.left() + 17.5, r.top() + 8.5);
  p.drawPolyline(tick);
}

// The timer's pill: paper with a border and a red recording dot on the left.
void TimerBackground(QPainter& p, const QRectF& r) {
  p.setPen(QPen(kLine, 1));
  p.setBrush(kPaper);
  // The half-pixel inset puts the 1-pixel border on whole pixels, and a radius of half the height
  // makes both ends semicircles.
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
  p.setPen(Qt::NoPen);
  p.setBrush(kDanger);
  p.drawEllipse(QPointF(r.left() + 26, r.center().y()), 7, 7);
}

Painting StopButton(bool pressed) {
  return [pressed](QPainter& p, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(pressed ? kDangerDark : kDanger);
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
    p.setBrush(kPaper);
    // An 18-pixel paper square with rounded corners is centred on the red disc; only the disc's
    // shade changes when pressed.
    const QRectF square(r.center().x() - 9, r.center().y() - 9, 18, 18);
    p.drawRoundedRect(square, 3, 3);
  };
}

// The tip folder gets 17 pictures, saving 9, chooser 9 and timer 3, written in this order.
std::vector<Picture> AllPictures() {
  std::vector<Picture> pictures;
  auto add = [&pictures](const QString& file, int width, int height, Painting paint) {
    pictures.push_back({file, width, height, std::move(paint)});
  };

  const QString tip = "tip/";
  add(tip + "bg_title.png", 560, 60, TitleStrip(6));
  add(tip + "bg_body.png", 560, 48, Body);
  // The left (186), middle (188) and right (186) buttons add up to the 560-pixel width of the body
  // and of the single button.
  add(tip + "btn_left.png", 186, 60, Button(true, false, false, true, false));
  add(tip + "btn_left_pressed.png", 186, 60, Button(true, false, false, true, true));
  add(tip + "btn_right.png", 186, 60, Button(false, true, true, false, false));
  add(tip + "btn_right_pressed.png", 186, 60, Button(false, true, true, false, true));
  add(tip + "btn_mid.png", 188, 60, Button(false, false, false, false, false));
  add(tip + "btn_mid_pressed.png", 188, 60, Button(false, false, false, false, true));
  add(tip + "btn_single.png", 560, 60, Button(true, true, false, false, false));
  add(tip + "btn_single_pressed.png", 560, 60, Button(true, true, false, false, true));
  add(tip + "diskwarning.png", 88, 88, DiskWarning);
  add(tip + "diskfull.png", 88, 88, DiskFull);
  add(tip + "NoMicrophone.png", 88, 88, NoMicrophone);
  for (int digit = 1; digit <= 3; ++digit) {
    add(tip + QString("num_%1.png").arg(digit), 64, 92, Digit(digit));
  }
  add(tip + "appicon32.png", 32, 32, AppIcon);

  const QString saving = "saving/";
  add(saving + "bg_title.png", 560, 60, TitleStrip(6));
  add(saving + "bg_body.png", 560, 48, Body);
  add(saving + "bg_btn.png", 560, 60, BottomStrip);
  for (int frame = 1; frame <= 6; ++frame) {
    // This gives loading01 to loading06; the fixed zero keeps the names two digits only up to
    // frame 9.
    add(saving + QString("loading0%1.png").arg(frame), 96, 96, Spinner(frame));
  }

  const QString chooser = "chooser/";
  add(chooser + "bg_title.png", 602, 82, TitleStrip(8));
  add(chooser + "bg_body.png", 602, 50, Body);
  add(chooser + "btn_left.png", 189, 62, Button(true, false, false, true, false));
  add(chooser + "btn_left_pressed.png", 189, 62, Button(true, false, false, true, true));
  add(chooser + "btn_right.png", 189, 62, Button(false, true, true, false, false));
  add(chooser + "btn_right_pressed.png", 189, 62, Button(false, true, true, false, true));
  add(chooser + "MicrophoneSmall.png", 24, 34, [](QPainter& p, const QRectF& r) {
    Microphone(p, r.adjusted(1, 1, -1, -1), kShape, 2.5);
  });
  add(chooser + "SelectDisable.png", 24, 24, SelectDisable);
  add(chooser + "SelectEnable.png", 24, 24, SelectEnable);

  const QString timer = "timer/";
  add(timer + "time_bg.png", 240, 60, TimerBackground);
  add(timer + "btn_stop.png", 56, 56, StopButton(false));
  add(timer + "btn_stop_Pressed.png", 56, 56, StopButton(true));
  return pictures;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Exit code 2 means a wrong argument count, 1 means the first file that could not be written,
  // and 0 means every picture was written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (const Picture& picture : AllPictures()) {
    QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
    // A premultiplied image filled with transparency leaves every pixel the painting misses fully
    // transparent in the PNG.
    image.fill(Qt::transparent);
    {
      // The painter lives in its own scope so painting ends before the image is saved.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      picture.paint(painter, QRectF(0, 0, picture.width, picture.height));
    }
    const QString path = out.filePath(picture.file);
    // mkpath also succeeds when the folder already exists. On the first failure the program stops,
    // and the files written before it stay in place.
    if (!QDir().mkpath(QFileInfo(path).path()) || !image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
