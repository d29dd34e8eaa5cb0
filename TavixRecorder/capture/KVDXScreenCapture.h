// Capture by copying the front buffer of the monitor nearest to the capture
// rectangle into an off-screen surface.
#pragma once

#include <memory>

#include "capture/KVWinScreenCapture.h"

class KVDXScreenCapture : public KVWinScreenCapture {
 public:
  ~KVDXScreenCapture() override = default;

  bool Init(WindowId target, Rect rect) override;
  bool ReInit(Rect rect) override;
  bool Capture(CaptureFrame* frame) override;
  bool Release() override;
  Rect GetRect() override;

 private:
  std::unique_ptr<platform::display::FrontBuffer> _frontBuffer;
  std::unique_ptr<platform::display::Surface> _surface;
  std::int32_t _monitorLeft = 0;
  std::int32_t _monitorTop = 0;
  std::uint32_t _modeWidth = 0;
  std::uint32_t _modeHeight = 0;
};
