// The X11 back end: RandR outputs are the displays, the root window is the
// desktop, XFixes gives the cursor, Xft.dpi the scaling. Frame grabbers open
// connections of their own: desktop duplication waits on XDamage and reads
// with XShmGetImage, the front buffer reads the monitor with XShmGetImage, a
// window's image comes from a plain GetImage request (sent through libxcb,
// which handles a full-screen reply far faster than XGetImage). The screen
// must use 32-bit pixels with 8-bit red, green and blue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/display/display.h"

namespace platform::display {

class TAVIX_PLATFORM_DISPLAY_EXPORT X11DisplaySystem : public DisplaySystem {
 public:
  // displayName as in $DISPLAY (":1"); empty takes $DISPLAY. A display that
  // cannot be opened leaves a system on which every query fails.
  explicit X11DisplaySystem(std::string displayName);
  ~X11DisplaySystem() override;

  bool IsOpen() const;

  WindowId DesktopWindow() override;
  std::wstring PrimaryDisplayName() override;
  std::optional<DisplayMode> CurrentSettings(const std::wstring& name) override;
  DisplayConfig QueryDisplayConfig() override;
  std::vector<Rect> Monitors() override;
  double SystemDpi() override;
  bool IsWindow(WindowId window) override;
  bool IsWindowVisible(WindowId window) override;
  bool IsIconic(WindowId window) override;
  std::optional<Rect> GetWindowRect(WindowId window) override;
  std::optional<CursorImage> GetCursor() override;
  std::unique_ptr<DesktopDuplication> DuplicateOutput(const std::wstring& deviceName) override;
  std::unique_ptr<FrontBuffer> OpenFrontBuffer(std::size_t monitorIndex) override;
  std::unique_ptr<WindowImage> OpenWindowImage(WindowId window) override;
  std::unique_ptr<ScaleLink> OpenScaleLink() override;

 private:
  struct Connection;
  std::string displayName_;
  std::mutex mutex_;
  std::unique_ptr<Connection> main_;
};

// The X11 part of SetConnectionLostHandler (display.h).
void SetX11ConnectionLostHandler(std::function<void()> handler);

}  // namespace platform::display
