// A private X server for one test, without key auto-repeat (kept off when a
// window manager turns it on): Xvfb picks a free display number and tells
// it through -displayfd; the server is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace testsupport {

class XvfbServer {
 public:
  XvfbServer(int width, int height);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool started() const { return !displayName_.empty(); }
  const std::string& displayName() const { return displayName_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Ends the server now, as the end of a desktop session does, and reaps it.
  void Stop();

 private:
  class RepeatOff;

  pid_t pid_ = -1;
  std::string displayName_;
  std::unique_ptr<RepeatOff> repeatOff_;
};

// Pixels of a known pattern: 0x00RRGGBB for (x, y), with `seed` changing it.
std::uint32_t PatternColour(int x, int y, std::uint32_t seed);

// A rectangle of the screen, in pixels.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A client connection that draws on the server and looks at what it shows.
class XPainter {
 public:
  explicit XPainter(const std::string& displayName);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  bool connected() const { return display_ != nullptr; }
  std::uint64_t root() const;
  // A mapped window without decorations, on top, of one colour (0x00RRGGBB)
  // until painted; returns its id. It is one a window manager leaves alone
  // (override-redirect) unless asked for a program's window.
  std::uint64_t CreateWindow(int x, int y, int width, int height, std::uint32_t colour = 0,
                             bool programs = false);
  void DestroyWindow(std::uint64_t window);
  void Unmap(std::uint64_t window);
  // Maps the window raised, or where it stands in the stacking order.
  void Map(std::uint64_t window, bool raised = true);
  // Fills the window with PatternColour(x, y, seed) and waits until the
  // server has drawn it.
  void Paint(std::uint64_t window, int width, int height, std::uint32_t seed);
  // Fills the window with noise of seed, a picture no encoder can foretell
  // from the one before (as a video played full screen costs a recording
  // most), and waits until the server has drawn it.
  void PaintNoise(std::uint64_t window, int width, int height, std::uint32_t seed);
  void MovePointer(int x, int y);
  // Sets the window manager's state of the window (1 normal, 3 iconic), as
  // a window manager would.
  void SetWmState(std::uint64_t window, long state);
  // To the bottom of the stacking.
  void Lower(std::uint64_t window);
  // Puts the window (shown) inside the parent, at its top left corner, as a
  // window manager puts a program's window into its frame.
  void Reparent(std::uint64_t window, std::uint64_t parent);
  // Holds the keyboard and the pointer for the shown window, as a screen
  // locker does; true when both were taken. LetInputGo gives them back.
  bool HoldInput(std::uint64_t window);
  void LetInputGo();
  // Whether another program holds both the keyboard and the pointer (as a
  // screen locker does once it has locked), asked without ever taking them:
  // a grab for a window never shown, which the server refuses either way,
  // first saying whether the device is held.
  bool InputHeldByAnother();
  // The root's children, bottom to top, one a line: id, where it lies,
  // whether shown and placed by its own program (override-redirect), and
  // the name of it or of the program's window in it; what a test prints
  // beside a picture that shows what it should not.
  std::string DescribeStacking();
  // Sets Xft.dpi in the server's resources.
  void SetResourceDpi(unsigned int dpi);
  // Whether the window is shown (mapped, and its parents too).
  bool Viewable(std::uint64_t window);
  // Where the window lies on the screen; empty (0 x 0) once it is gone.
  ScreenArea WindowArea(std::uint64_t window);
  // What the screen shows there now, row by row (0x00RRGGBB): the topmost
  // window's pixels; empty when the area is not wholly on the screen.
  std::vector<std::uint32_t> ReadScreen(const ScreenArea& area);

 private:
  // Puts width x height pixels (0x00RRGGBB, row by row, taken) on the
  // window and waits until the server has drawn them.
  void PutPixels(std::uint64_t window, int width, int height, std::uint32_t* pixels);

  ::_XDisplay* display_ = nullptr;
  std::uint64_t grabProbe_ = 0;
};

// Writes width x height pixels (0x00RRGGBB, row by row) to a new PNG file
// (never over an existing one); false when it could not.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels);

}  // namespace testsupport
