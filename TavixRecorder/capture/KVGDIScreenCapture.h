// Capture by reading the target window's image into a bitmap.
#pragma once

#include <memory>

#include "capture/KVWinScreenCapture.h"

class KVGDIScreenCapture : public KVWinScreenCapture {
 public:
  ~KVGDIScreenCapture() override = default;

  bool Init(WindowId target, Rect rect) override;
  bool ReInit(Rect rect) override;
  bool Capture(CaptureFrame* frame) override;
  bool Release() override;
  Rect GetRect() override;

 private:
  std::unique_ptr<platform::display::WindowImage> _windowImage;
  std::unique_ptr<platform::display::Surface> _bitmap;
};
