// Displays, windows, the cursor and frame grabbing, as the recorder's screen
// capture asks for them. Two back ends answer: X11 (the real screen) and a
// simulated display that tests drive. TAVIX_PLATFORM=sim selects the
// simulation for a whole program; tests may install a system of their own.
//
// Images are 32-bit pixels: blue, green and red bytes, then a fourth byte
// that carries nothing (a screen of depth 24 leaves it 0, as a GDI bitmap
// does). A consumer that needs opaque pixels sets it while it copies them.
// A surface belongs to the grabber that made it and must go before it; a
// grabber may be used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavix_platform_display_export.h"

namespace platform::display {

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool operator==(const Rect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
  bool operator!=(const Rect& other) const { return !(*this == other); }
};

// A top-level window or the desktop; 0 is no window.
using WindowId = std::uint64_t;

// A display's current settings: its place on the desktop, its size and its
// rotation (0 normal, 1 90 degrees, 2 180 degrees, 3 270 degrees).
struct DisplayMode {
  Rect rect;
  int orientation = 0;
};

// The active display paths: each names a target and the index of its source
// mode (the desktop area it shows) in sourceModes.
struct DisplayPath {
  std::uint32_t targetId = 0;
  std::uint32_t sourceModeIndex = 0;
};
struct DisplayConfig {
  std::vector<DisplayPath> paths;
  std::vector<Rect> sourceModes;
};

// The cursor as an icon: a packed AND mask (most significant bit first, rows
// of maskBytesPerRow bytes) and, for a colour cursor, straight-alpha ARGB
// pixels of maskWidth x maskHeight. A monochrome cursor has no colour pixels
// and a mask twice as high: the AND half above the XOR half.
struct CursorImage {
  bool showing = true;
  int x = 0;  // screen position of the hot spot
  int y = 0;
  int xHotspot = 0;
  int yHotspot = 0;
  int maskWidth = 0;
  int maskHeight = 0;
  int maskBytesPerRow = 0;
  std::vector<std::uint8_t> maskBits;
  std::vector<std::uint32_t> colourPixels;  // empty for a monochrome cursor
};

// An image in memory that a grabber fills.
class TAVIX_PLATFORM_DISPLAY_EXPORT Surface {
 public:
  virtual ~Surface();
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int Pitch() const = 0;  // bytes from one row to the next
  virtual const std::uint8_t* Bits() const = 0;
};

enum class FrameWait { kNewFrame, kTimeout, kLost };

struct OutputDescription {
  std::wstring deviceName;
  Rect desktopRect;
  int rotation = 0;
  bool attached = true;
};

// Desktop duplication of one output: waits for the desktop to change and
// copies the output's image. The image keeps the panel's unrotated
// orientation, so for a rotation of 1 or 3 it is desktopRect's height wide.
class TAVIX_PLATFORM_DISPLAY_EXPORT DesktopDuplication {
 public:
  virtual ~DesktopDuplication();
  virtual OutputDescription Description() const = 0;
  virtual int FrameWidth() const = 0;
  virtual int FrameHeight() const = 0;
  // kNewFrame when the desktop changed since the last new frame (the first
  // call always has one), kTimeout when nothing changed within timeout,
  // kLost when the duplication can no longer be used.
  virtual FrameWait AcquireNextFrame(std::chrono::milliseconds timeout) = 0;
  // A surface CopyFrame can fill; null on failure.
  virtual std::unique_ptr<Surface> CreateStaging(int width, int height) = 0;
  // Copies the current image into a staging surface of this duplication
  // (its top-left part when the staging is smaller); false on failure.
  virtual bool CopyFrame(Surface& staging) = 0;
};

// A copy of one monitor's whole image, as a front-buffer read.
class TAVIX_PLATFORM_DISPLAY_EXPORT FrontBuffer {
 public:
  virtual ~FrontBuffer();
  // An off-screen surface of the given size; null on failure.
  virtual std::unique_ptr<Surface> CreateSurface(int width, int height) = 0;
  // Reads the monitor's image, from its top-left corner, into a surface of
  // this front buffer; false on failure.
  virtual bool GetFrontBufferData(Surface& surface) = 0;
};

// Reading a window's image, as a blit from its device context.
class TAVIX_PLATFORM_DISPLAY_EXPORT WindowImage {
 public:
  virtual ~WindowImage();
  // A bitmap of the given size; null on failure.
  virtual std::unique_ptr<Surface> CreateCompatibleBitmap(int width, int height) = 0;
  // Copies width x height pixels from (x, y) of the window (window
  // coordinates; the desktop's are the screen's) to (0, 0) of the bitmap.
  virtual bool BitBlt(Surface& bitmap, int x, int y, int width, int height) = 0;
};

// Display-scaling reports for one watcher.
class TAVIX_PLATFORM_DISPLAY_EXPORT ScaleLink {
 public:
  using Callback = void (*)(void* context, unsigned int dpi);
  virtual ~ScaleLink();
  // Reports go to callback(context, dpi) on any thread until destruction.
  virtual void SetReceiver(Callback callback, void* context) = 0;
  virtual bool IsConnected() = 0;
};

class TAVIX_PLATFORM_DISPLAY_EXPORT DisplaySystem {
 public:
  virtual ~DisplaySystem();

  virtual WindowId DesktopWindow() = 0;
  // Device name of the primary display, empty when none is known.
  virtual std::wstring PrimaryDisplayName() = 0;
  // Current settings of the named display; an empty name is the primary.
  virtual std::optional<DisplayMode> CurrentSettings(const std::wstring& name) = 0;
  virtual DisplayConfig QueryDisplayConfig() = 0;
  // The monitors' desktop rectangles, the primary first ("adapters").
  virtual std::vector<Rect> Monitors() = 0;
  // Horizontal pixels per inch of the screen.
  virtual double SystemDpi() = 0;

  virtual bool IsWindow(WindowId window) = 0;
  virtual bool IsWindowVisible(WindowId window) = 0;
  virtual bool IsIconic(WindowId window) = 0;
  // Desktop coordinates of the window's outer rectangle.
  virtual std::optional<Rect> GetWindowRect(WindowId window) = 0;

  virtual std::optional<CursorImage> GetCursor() = 0;

  // Each returns null on failure (no such output, no connection, no window).
  virtual std::unique_ptr<DesktopDuplication> DuplicateOutput(const std::wstring& deviceName) = 0;
  virtual std::unique_ptr<FrontBuffer> OpenFrontBuffer(std::size_t monitorIndex) = 0;
  virtual std::unique_ptr<WindowImage> OpenWindowImage(WindowId window) = 0;
  virtual std::unique_ptr<ScaleLink> OpenScaleLink() = 0;
};

// The system in use: the one installed last, else the simulation when
// TAVIX_PLATFORM=sim, else X11 on $DISPLAY (made at the first call).
TAVIX_PLATFORM_DISPLAY_EXPORT std::shared_ptr<DisplaySystem> CurrentSystem();
// Installs a system for every later CurrentSystem(); null goes back to the
// default choice.
TAVIX_PLATFORM_DISPLAY_EXPORT void InstallSystem(std::shared_ptr<DisplaySystem> system);

// The display server went away (log-off, end of the desktop session): a
// connection of the real back end broke. The handler runs once per process,
// on the thread that found the loss, and must only hand the news on. A broken
// connection never ends the process: every later call on it fails (a
// duplication reports kLost). Null removes the handler. Setting one also makes
// this layer the handler of broken X connections for the whole process; the
// connections of others (the GUI toolkit's) still go to the handler that was
// in place before.
TAVIX_PLATFORM_DISPLAY_EXPORT void SetConnectionLostHandler(std::function<void()> handler);

// Index of the monitor that has the largest overlap with rect, or, when none
// overlaps, the one nearest to it; 0 for an empty list.
TAVIX_PLATFORM_DISPLAY_EXPORT std::size_t NearestMonitor(const std::vector<Rect>& monitors,
                                                         const Rect& rect);

// Turns a desktop-oriented image of a display rotated by `rotation` (0..3)
// back into the panel's orientation. source is width x height pixels with
// sourcePitch bytes per row; target receives the panel image (height x width
// for rotation 1 and 3) with targetPitch bytes per row.
TAVIX_PLATFORM_DISPLAY_EXPORT void UnrotateImage(const std::uint8_t* source, int width, int height,
                                                 int sourcePitch, int rotation,
                                                 std::uint8_t* target, int targetPitch);

}  // namespace platform::display
