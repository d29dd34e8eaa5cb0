#include "capture/KVDXGIScreenCapture.h"

#include "platform/log/logging.h"

using platform::display::FrameWait;

void KVDXGIScreenCapture::FrameShape(int rotation, std::int32_t* width, std::int32_t* height) const {
  const bool turned = rotation == 1 || rotation == 3;
  *width = turned ? _height : _width;
  *height = turned ? _width : _height;
}

void KVDXGIScreenCapture::LogRefusedShape(std::int32_t width, std::int32_t height) {
  if (const std::uint64_t count = _shapeLog.Occur()) {
    TLOG(2) << "duplication refuses a portrait frame of " << width << "x" << height << " ("
            << count << " times)";
  }
}

bool KVDXGIScreenCapture::Init(WindowId target, Rect rect) {
  Release();
  SetTarget(target, rect);
  _duplication = System().DuplicateOutput(_displayName);
  if (!_duplication) return false;
  _outputDescription = _duplication->Description();
  // A portrait frame would be refused on every capture: fail here so that
  // the capture thread takes another back end.
  std::int32_t width = 0;
  std::int32_t height = 0;
  FrameShape(GetDisplayOrientation(), &width, &height);
  if (width < height) {
    _refusesDisplay = true;
    LogRefusedShape(width, height);
    Release();
    return false;
  }
  _refusesDisplay = false;
  _shapeLog.Reset();
  _ready = true;
  return true;
}

bool KVDXGIScreenCapture::ReInit(Rect rect) { return Init(_target, rect); }

bool KVDXGIScreenCapture::Capture(CaptureFrame* frame) {
  if (!_ready && (!Init(_target, _captureRect) || !_ready)) return false;
  // A new geometry starts over: the last image, kept for re-delivery, has
  // the old size and must not be delivered again.
  if (HasChanged() && !Init(_target, _captureRect)) return false;
  if (!_duplication) return false;

  bool newFrame = false;
  switch (_duplication->AcquireNextFrame(kFrameWait)) {
    case FrameWait::kNewFrame:
      newFrame = true;
      break;
    case FrameWait::kTimeout:
      if (!_staging) return false;
      break;
    case FrameWait::kLost:
      Release();
      return false;
  }
  if (!_staging) {
    _staging = _duplication->CreateStaging(_duplication->FrameWidth(), _duplication->FrameHeight());
    if (!_staging) return false;
  }
  if (newFrame && !_duplication->CopyFrame(*_staging)) {
    Release();
    return false;
  }

  FillFrameInfo(frame);
  const int rotation = GetDisplayOrientation();
  if (rotation >= 0 && rotation <= 3) FrameShape(rotation, &frame->width, &frame->height);
  if (frame->width < frame->height) {
    _refusesDisplay = true;
    LogRefusedShape(frame->width, frame->height);
    Release();
    return false;
  }
  // An unrotated capture rectangle inside the output is read from its own
  // place; a rotated one from the panel's top-left corner.
  int left = 0;
  int top = 0;
  if (rotation == 0) {
    left = _captureRect.left - _outputDescription.desktopRect.left;
    top = _captureRect.top - _outputDescription.desktopRect.top;
    if (left < 0 || top < 0) left = top = 0;
  }
  // Never read past the staging image.
  if (left + frame->width > _staging->Width() || top + frame->height > _staging->Height()) return false;

  bool refused = false;
  std::uint8_t* destination = Destination(frame, &refused);
  if (refused) return false;
  if (destination) {
    const std::uint8_t* source =
        _staging->Bits() + std::size_t(top) * _staging->Pitch() + std::size_t(left) * 4;
    CopyOpaqueRows(source, _staging->Pitch(), destination, frame->width, frame->height);
    DrawCursor(reinterpret_cast<std::uint32_t*>(destination), frame->width, frame->height, rotation);
  }
  // A drawn cursor may have moved even when the desktop did not.
  frame->redelivered = !newFrame && !_drawCursor;
  return true;
}

bool KVDXGIScreenCapture::Release() {
  _ready = false;
  _staging.reset();
  _duplication.reset();
  FreeOwnBuffer();
  return true;
}

KVWinScreenCapture::Rect KVDXGIScreenCapture::GetRect() { return _outputDescription.desktopRect; }
