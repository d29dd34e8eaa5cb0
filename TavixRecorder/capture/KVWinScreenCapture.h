// The screen-capture interface and what its back ends share: the target and
// its rectangles, the display geometry, the change check run before every
// frame, the cursor overlay and the display-scaling watcher.
//
// The capture thread makes one back end per recording, sets _displayName,
// _drawCursor and _startMs, calls Init once, Capture for every frame and
// Release at the end. Destroying a capture object ends every running
// "KVMonitorDpi.exe" of the same user (its executable, whatever it calls itself).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/CaptureFailureLog.h"
#include "capture/CaptureFrame.h"
#include "platform/display/display.h"
#include "platform/display/scale_watcher.h"

class KVWinScreenCapture {
 public:
  using Rect = platform::display::Rect;
  using WindowId = platform::display::WindowId;

  // The helper program ended whenever a capture object goes, and how long its
  // ending may take at most.
  static const char* const kMonitorDpiProgram;
  static const std::chrono::milliseconds kMonitorDpiEndWait;

  KVWinScreenCapture();
  virtual ~KVWinScreenCapture();
  KVWinScreenCapture(const KVWinScreenCapture&) = delete;
  KVWinScreenCapture& operator=(const KVWinScreenCapture&) = delete;

  // Release, SetTarget, then the back end's own set-up; true when ready.
  virtual bool Init(WindowId target, Rect rect) = 0;
  // Init with the stored target.
  virtual bool ReInit(Rect rect) = 0;
  // One image of the capture rectangle (initialising first when not ready).
  virtual bool Capture(CaptureFrame* frame) = 0;
  // Not ready afterwards; the back end's objects and the own buffer go.
  virtual bool Release() = 0;
  // The area the back end covers.
  virtual Rect GetRect() = 0;

  // Fixes target, capture and origin rectangles and the size; allocates the
  // own buffer when there is none. False only when that allocation fails.
  bool SetTarget(WindowId target, Rect rect);
  // The rectangle of the display to capture.
  Rect GetDisplayRect();
  // 0 normal, 1 90 degrees, 2 180 degrees, 3 270 degrees.
  int GetDisplayOrientation();
  // True when the back end must set itself up again before capturing.
  bool HasChanged();
  // Width, height, size and time stamp; leaves data alone.
  void FillFrameInfo(CaptureFrame* frame);
  // Draws the cursor into width x height pixels shown at the given rotation.
  void DrawCursor(std::uint32_t* pixels, int width, int height, int rotation);
  // The scaling watcher's report.
  void OnDpiChanged(unsigned int dpi);

  // Straight-alpha ARGB src over dst.
  static std::uint32_t BlendPixel(std::uint32_t src, std::uint32_t dst);
  // The clock of the pictures' time stamps: a steady one, so a change of the
  // wall clock during a recording (time service, a hand set) moves nothing.
  static std::int64_t SteadyClockMilliseconds();

  // A capture back end that cannot serve the display as it is (a portrait
  // desktop for duplication) says so here; the caller should switch back ends
  // rather than retry.
  bool RefusesDisplay() const { return _refusesDisplay; }

  bool IsReady() const { return _ready; }
  WindowId Target() const { return _target; }
  Rect CaptureRect() const { return _captureRect; }
  Rect OriginRect() const { return _originRect; }
  Rect DisplayRect() const { return _displayRect; }
  std::int32_t Width() const { return _width; }
  std::int32_t Height() const { return _height; }
  const std::uint8_t* OwnBuffer() const { return _ownBuffer.get(); }
  double SystemDpi() const { return _systemDpi; }
  unsigned int ReportedDpi() const { return _reportedDpi; }
  bool Linked() const { return _linked; }

  // Set by the creator before Init.
  std::int64_t _startMs = 0;
  std::atomic<bool> _drawCursor{true};
  std::wstring _displayName;
  std::uint32_t _targetId = 0;

 protected:
  platform::display::DisplaySystem& System() { return *_system; }
  void FreeOwnBuffer();
  // Where a capture of frame->size bytes goes: the frame's buffer when it
  // has one and it is large enough, else the own buffer (frame->data then
  // points at it). Null when neither can take it; *refused tells that the
  // frame's buffer was too small.
  std::uint8_t* Destination(CaptureFrame* frame, bool* refused);
  // Copies rows of `width` pixels from source (sourcePitch bytes apart) to
  // consecutive rows of destination, making every pixel opaque as it goes:
  // the display's images leave the fourth byte undefined, frames have alpha
  // 0xFF.
  static void CopyOpaqueRows(const std::uint8_t* source, int sourcePitch, std::uint8_t* destination,
                             int width, int rows);

  bool _ready = false;
  WindowId _target = 0;
  Rect _captureRect;
  Rect _originRect;
  Rect _displayRect;
  std::int32_t _width = 0;
  std::int32_t _height = 0;
  bool _refusesDisplay = false;
  CaptureFailureLog _oversizeLog;

 private:
  Rect PrimaryDisplayRect();
  static bool IsAcceptedSize(const Rect& rect);

  std::shared_ptr<platform::display::DisplaySystem> _system;
  std::unique_ptr<std::uint8_t[]> _ownBuffer;
  std::size_t _ownBufferSize = 0;
  bool _linked = false;
  double _systemDpi = 0.0;
  std::atomic<std::uint32_t> _reportedDpi{0};
  std::unique_ptr<platform::display::ScaleWatcher> _scaleWatcher;
};
