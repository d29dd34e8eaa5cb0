// The small windows are drawn with rounded corners and, for the microphone
// chooser, over only the upper part of their rectangle; the rest is
// transparent. Where no compositing manager runs, the X server shows a
// window's pixels as they are stored, and the transparent ones come out
// black over the user's program. A window shaped to what it draws (the X
// shape extension, through QWidget::setMask) leaves the rest of its
// rectangle to what lies under it, which also gets the pointer there.
#pragma once

class QImage;
class QRegion;
class QWidget;

// The pixels of the picture at least that opaque (alpha 1 to 255).
QRegion OpaquePart(const QImage& picture, int minimumAlpha);

// What the window draws, as its shape. Without a compositor the server shows
// a pixel unblended, in its colour darkened by its transparency: only the
// pixels at least half opaque belong to the shape, so that the soft edges of
// the rounded corners show no dark fringe. With one, every pixel drawn
// belongs to it and the compositor blends the soft edges as before.
QRegion ArtworkShape(QWidget& window, bool composited);

// From now on the window takes the shape of what it draws each time it is
// shown, after its widgets move, resize, show or hide while it is shown, and
// when a compositor starts or stops while it is shown; whether a compositor
// runs is asked again each time. The pictures a window swaps in place (the
// countdown's digits, the spinner's frames) lie on its opaque paper and
// leave its shape as it is.
void KeepShapeOfArtwork(QWidget* window);
