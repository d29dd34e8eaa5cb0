/*
 * Captures a window, or the desktop, by blitting its image into a compatible bitmap, then copying
 * that into the frame with alpha made opaque and the cursor drawn on top. Capture runs Init
 * whenever the object is not ready or HasChanged reports a change, and every failure Releases
 * everything, so the next Capture starts over.
 */
#include "capture/KVGDIScreenCapture.h"

bool KVGDIScreenCapture::Init(WindowId target, Rect rect) {
  Release();
  SetTarget(target, rect);
  // A window's image has its own origin, so the rectangle keeps its size but moves to 0,0:
  // (100,50)-(900,650) becomes (0,0)-(800,600).
  if (target != System().DesktopWindow()) {
    _captureRect.right -= _captureRect.left;
    _captureRect.bottom -= _captureRect.top;
    _captureRect.left = 0;
    _captureRect.top = 0;
  }
  _windowImage = System().OpenWindowImage(target);
  if (_windowImage) _bitmap = _windowImage->CreateCompatibleBitmap(_width, _height);
  if (!_bitmap) {
    Release();
    return false;
  }
  _ready = true;
  return true;
}

bool KVGDIScreenCapture::ReInit(Rect rect) { return Init(_target, rect); }

bool KVGDIScreenCapture::Capture(CaptureFrame* frame) {
  if (!_ready && (!Init(_target, _captureRect) || !_ready)) return false;
  if (HasChanged() && !Init(_target, _captureRect)) return false;
  if (!_windowImage->BitBlt(*_bitmap, _captureRect.left, _captureRect.top, _width, _height)) {
    Release();
    return false;
  }
  FillFrameInfo(frame);
  bool refused = false;
  std::uint8_t* destination = Destination(frame, &refused);
  if (refused) return false;
  // No destination without a refusal means there is nowhere to put pixels; the frame keeps its
  // filled-in size and time stamp and the call still succeeds.
  if (!destination) return true;
  CopyOpaqueRows(_bitmap->Bits(), _bitmap->Pitch(), destination, _width, _height);
  DrawCursor(reinterpret_cast<std::uint32_t*>(destination), _width, _height, 0);
  return true;
}

bool KVGDIScreenCapture::Release() {
  _ready = false;
  _bitmap.reset();
  _windowImage.reset();
  FreeOwnBuffer();
  return true;
}

KVWinScreenCapture::Rect KVGDIScreenCapture::GetRect() {
  return System().GetWindowRect(System().DesktopWindow()).value_or(Rect{});
}
