/*
 * Captures the screen by reading the front buffer of the monitor nearest the capture rectangle
 * into a surface of that monitor's size. It then copies the requested rectangle out of that
 * surface. Capture reinitialises when it is not ready or when the geometry has changed. Release
 * drops the surface, the front buffer and the own buffer, so the next Capture starts again from
 * Init.
 */
#include "capture/KVDXScreenCapture.h"

bool KVDXScreenCapture::Init(WindowId target, Rect rect) {
  Release();
  SetTarget(target, rect);
  const std::vector<Rect> monitors = System().Monitors();
  if (monitors.empty()) return false;
  // The same index selects both the monitor's rectangle and the front buffer that is opened.
  const std::size_t adapter = platform::display::NearestMonitor(monitors, _captureRect);
  _monitorLeft = monitors[adapter].left;
  _monitorTop = monitors[adapter].top;
  _modeWidth = static_cast<std::uint32_t>(monitors[adapter].Width());
  _modeHeight = static_cast<std::uint32_t>(monitors[adapter].Height());
  _frontBuffer = System().OpenFrontBuffer(adapter);
  if (!_frontBuffer) return false;
  _surface = _frontBuffer->CreateSurface(static_cast<int>(_modeWidth), static_cast<int>(_modeHeight));
  if (!_surface) return false;
  _ready = true;
  return true;
}

bool KVDXScreenCapture::ReInit(Rect rect) { return Init(_target, rect); }

bool KVDXScreenCapture::Capture(CaptureFrame* frame) {
  if (!_ready && (!Init(_target, _captureRect) || !_ready)) return false;
  if (HasChanged() && !Init(_target, _captureRect)) return false;
  if (!_surface || !_frontBuffer->GetFrontBufferData(*_surface)) return false;

  // The surface holds the monitor from its top-left corner.
  const std::int32_t left = _captureRect.left - _monitorLeft;
  const std::int32_t top = _captureRect.top - _monitorTop;
  // For example, a monitor at left 1920 with the capture left at 2020 gives left 100, so a
  // 1920-wide surface admits widths up to 1820. A rectangle that starts left of or above the
  // monitor fails the capture.
  if (left < 0 || top < 0 || left + _width > _surface->Width() || top + _height > _surface->Height()) {
    return false;
  }
  FillFrameInfo(frame);
  bool refused = false;
  std::uint8_t* destination = Destination(frame, &refused);
  if (refused) return false;
  // When Destination yields no buffer and no refusal, only the frame's fields are filled, and the
  // capture still succeeds.
  if (destination) {
    const std::uint8_t* bits = _surface->Bits() + std::size_t(top) * _surface->Pitch() + std::size_t(left) * 4;
    CopyOpaqueRows(bits, _surface->Pitch(), destination, _width, _height);
    // Rotation is always passed as 0 here; this back end reads no display orientation.
    DrawCursor(reinterpret_cast<std::uint32_t*>(destination), _width, _height, 0);
  }
  return true;
}

bool KVDXScreenCapture::Release() {
  _ready = false;
  _surface.reset();
  _frontBuffer.reset();
  FreeOwnBuffer();
  return true;
}

// Reports the chosen monitor's rectangle, not the capture rectangle.
KVWinScreenCapture::Rect KVDXScreenCapture::GetRect() {
  return Rect{_monitorLeft, _monitorTop, _monitorLeft + static_cast<std::int32_t>(_modeWidth),
              _monitorTop + static_cast<std::int32_t>(_modeHeight)};
}
