/*
 * Runs a private Xvfb server for a test and provides XPainter, a client that draws on that server
 * and inspects it, along with helpers that build test pictures and save PNGs. The server is
 * spawned with -displayfd, and its display number is read back through a pipe. A RepeatOff
 * companion then keeps key auto-repeat off, on a connection and thread of its own, until Stop.
 * Every XPainter call that changes the server ends with XSync, so the server has done the work
 * before the call returns. PatternColour gives the expected colour of each pixel Paint draws, and
 * WritePng encodes screen reads without a compression library.
 */
#include "tests/platform/display/xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// Polls waitpid every 10 ms without blocking. It returns true once the child is reaped or waitpid
// fails (no such child counts as gone), and false at the deadline while the child still runs.
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// No key auto-repeat (Xvfb's -r, and turned off again whenever a client
// turns it on, as metacity does when it starts): on a loaded machine a
// typed key's release may come late enough for the server to repeat the
// key, and "a b" would arrive as "aaaa b". Told by the keyboard extension.
class XvfbServer::RepeatOff {
 public:
  explicit RepeatOff(const std::string& displayName) {
    int opcode = 0;
    int error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    // A connection of its own with the keyboard extension; xkbEvent_ receives the extension's
    // event base, the type number its events arrive as.
    display_ = XkbOpenDisplay(const_cast<char*>(displayName.c_str()), &xkbEvent_, &error, &major,
                              &minor, &opcode);
    // Without a connection or the wake pipe, nothing is kept: no thread starts, and the destructor
    // only closes what was opened.
    if (display_ == nullptr || pipe2(wake_, O_CLOEXEC) != 0) return;
    // Asks for ControlsNotify events only when the repeat-keys control changes, so the thread
    // wakes for nothing else.
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbControlsNotify, XkbRepeatKeysMask,
                          XkbRepeatKeysMask);
    // Turns repeat off now; XSync makes that take effect before the constructor returns, so the
    // first typed key already finds it off.
    XkbChangeEnabledControls(display_, XkbUseCoreKbd, XkbRepeatKeysMask, 0);
    XSync(display_, False);
    // From here on only the thread uses display_, until the destructor has joined it.
    thread_ = std::thread([this] { Keep(); });
  }

  ~RepeatOff() {
    if (thread_.joinable()) {
      // One byte on the wake pipe ends the thread's poll.
      const char stop = 0;
      // A pipe of its own, with room for the one byte.
      if (write(wake_[1], &stop, 1) != 1) std::abort();
      thread_.join();
    }
    for (int end : wake_) {
      if (end >= 0) close(end);
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

 private:
  // Drains every queued event, turning repeat off again whenever another client turned it on, then
  // sleeps in poll on the X connection and the wake pipe.
  void Keep() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto& told = reinterpret_cast<const XkbEvent&>(event);
        // xkb_type tells the Xkb event kinds apart, since they all share the extension's one event
        // type.
        if (event.type == xkbEvent_ && told.any.xkb_type == XkbControlsNotify &&
            (told.ctrls.enabled_ctrls & XkbRepeatKeysMask) != 0) {
          XkbChangeEnabledControls(display_, XkbUseCoreKbd, XkbRepeatKeysMask, 0);
          XFlush(display_);
        }
      }
      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A signal interrupting poll only loops again; any other poll failure ends the thread.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      // Stopped, or the server is gone.
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
    }
  }

  Display* display_ = nullptr;
  int xkbEvent_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// Once it accepts clients, Xvfb writes its display number and a newline to the descriptor named by
// -displayfd; the number is read from the pipe's other end.
XvfbServer::XvfbServer(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The pipe is close-on-exec, so the child gets a dup2 copy at 9 or 10, whichever differs from
  // the pipe's own number; the exec keeps that copy open.
  const int childFd = fds[1] == 9 ? 10 : 9;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], childFd);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset keeps the server from resetting when its last client leaves, -r starts it with
  // auto-repeat off, and -nolisten tcp leaves only local connections.
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(childFd), "-screen", "0",
                                   screen, "-nolisten", "tcp", "-noreset", "-r"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read returns 0 if Xvfb exits without writing, which ends
  // the wait early.
  close(fds[1]);
  if (error != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    // Each poll waits 200 ms, so the 20 s deadline is checked between polls.
    if (poll(&fd, 1, 200) <= 0) continue;
    char c = 0;
    if (read(fds[0], &c, 1) != 1) break;
    // For "1\n" the name becomes ":1"; a newline with no digits before it leaves the name empty.
    if (c == '\n') {
      if (!number.empty()) displayName_ = ":" + number;
      break;
    }
    number.push_back(c);
  }
  close(fds[0]);
  // Only a server that reported its number gets the repeat keeper.
  if (!displayName_.empty()) repeatOff_ = std::make_unique<RepeatOff>(displayName_);
}

XvfbServer::~XvfbServer() { Stop(); }

// Can be called before the destructor; once pid_ is -1, a later call only resets the already empty
// keeper.
void XvfbServer::Stop() {
  // The keeper's connection closes and its thread joins while the server still answers.
  repeatOff_.reset();
  if (pid_ <= 0) return;
  // SIGTERM first, then SIGKILL if the server is still there after 5 s.
  kill(pid_, SIGTERM);
  if (!WaitForExit(pid_, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    WaitForExit(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

// Gives a fixed colour for pixel (x, y) under a seed, with the top byte always zero. For (0, 0)
// with seed 1, red is 13, green 1 and blue 0, giving 0x000D0100. The >> 8 terms change blue for
// coordinates 256 apart.
std::uint32_t PatternColour(int x, int y, std::uint32_t seed) {
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(y);
  return ((ux * 7u + uy + seed * 13u) & 0xFFu) << 16 | ((uy * 3u + seed) & 0xFFu) << 8 |
         ((ux ^ uy) + (ux >> 8) * 29u + (uy >> 8) * 53u) % 256u;
}

// display_ stays null if the server cannot be reached; the destructor closes it only when it is
// open.
XPainter::XPainter(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {}

XPainter::~XPainter() {
  if (display_) XCloseDisplay(display_);
}

std::uint64_t XPainter::root() const { return DefaultRootWindow(display_); }

std::uint64_t XPainter::CreateWindow(int x, int y, int width, int height, std::uint32_t colour,
                                     bool programs) {
  XSetWindowAttributes attributes{};
  // Windows are override-redirect unless programs is true, so a window manager leaves them
  // unframed and where they were put.
  attributes.override_redirect = programs ? False : True;
  // The server's 24-bit true colour: a pixel is 0x00RRGGBB.
  attributes.background_pixel = colour;
  const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  // Mapped on top, and XSync waits for the server, so the window exists and is shown once this
  // returns.
  XMapRaised(display_, window);
  XSync(display_, False);
  return window;
}

void XPainter::DestroyWindow(std::uint64_t window) {
  XDestroyWindow(display_, static_cast<Window>(window));
  XSync(display_, False);
}

void XPainter::Unmap(std::uint64_t window) {
  XUnmapWindow(display_, static_cast<Window>(window));
  XSync(display_, False);
}

void XPainter::Map(std::uint64_t window, bool raised) {
  if (raised) {
    XMapRaised(display_, static_cast<Window>(window));
  } else {
    XMapWindow(display_, static_cast<Window>(window));
  }
  XSync(display_, False);
}

void XPainter::Paint(std::uint64_t window, int width, int height, std::uint32_t seed) {
  // The buffer must come from malloc: PutPixels hands it to an XImage, and XDestroyImage frees it.
  auto* pixels = static_cast<std::uint32_t*>(std::malloc(std::size_t(width) * height * 4));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = PatternColour(x, y, seed);
  }
  PutPixels(window, width, height, pixels);
}

void XPainter::PaintNoise(std::uint64_t window, int width, int height, std::uint32_t seed) {
  auto* pixels = static_cast<std::uint32_t*>(std::malloc(std::size_t(width) * height * 4));
  // xorshift: fast, and never the same picture twice for a seed.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    pixels[i] = state & 0xFFFFFFu;
  }
  PutPixels(window, width, height, pixels);
}

// Takes ownership of pixels: the image wraps the buffer without copying it, and XDestroyImage
// frees the buffer with the image.
void XPainter::PutPixels(std::uint64_t window, int width, int height, std::uint32_t* pixels) {
  const int screen = DefaultScreen(display_);
  // The server's 24-bit true colour in 32-bit pixels of this machine's
  // byte order: each pixel as it is held.
  XImage* image = XCreateImage(display_, DefaultVisual(display_, screen),
                               static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, 0);
  // A default GC for this one put, freed right after.
  GC gc = XCreateGC(display_, static_cast<Window>(window), 0, nullptr);
  XPutImage(display_, static_cast<Window>(window), gc, image, 0, 0, 0, 0,
            static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(display_, gc);
  XDestroyImage(image);
  XSync(display_, False);
}

void XPainter::MovePointer(int x, int y) {
  // A src window of None warps to root coordinates wherever the pointer was.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

// WM_STATE holds the state and then an icon window, here 0; the tests use 3 for iconic and 1 for
// normal.
void XPainter::SetWmState(std::uint64_t window, long state) {
  const Atom wmState = XInternAtom(display_, "WM_STATE", False);
  const long data[2] = {state, 0};
  XChangeProperty(display_, static_cast<Window>(window), wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data), 2);
  XSync(display_, False);
}

void XPainter::Lower(std::uint64_t window) {
  XLowerWindow(display_, static_cast<Window>(window));
  XSync(display_, False);
}

void XPainter::Reparent(std::uint64_t window, std::uint64_t parent) {
  // Placed at (0, 0) in the new parent and mapped, so a window that was unmapped appears there
  // too.
  XReparentWindow(display_, static_cast<Window>(window), static_cast<Window>(parent), 0, 0);
  XMapWindow(display_, static_cast<Window>(window));
  XSync(display_, False);
}

// True only if both grabs succeed; a grab that succeeded stays held even when the other failed,
// until LetInputGo.
bool XPainter::HoldInput(std::uint64_t window) {
  const int keyboard = XGrabKeyboard(display_, static_cast<Window>(window), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
  const int pointer = XGrabPointer(display_, static_cast<Window>(window), False, 0, GrabModeAsync,
                                   GrabModeAsync, None, None, CurrentTime);
  XSync(display_, False);
  return keyboard == GrabSuccess && pointer == GrabSuccess;
}

void XPainter::LetInputGo() {
  XUngrabKeyboard(display_, CurrentTime);
  XUngrabPointer(display_, CurrentTime);
  XSync(display_, False);
}

bool XPainter::InputHeldByAnother() {
  // A 1x1 input-only window at (-1, -1), created once and never mapped, used only for grab
  // attempts.
  if (grabProbe_ == 0) {
    XSetWindowAttributes attributes{};
    grabProbe_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, 0, &attributes);
  }
  const Window probe = static_cast<Window>(grabProbe_);
  const int keyboard = XGrabKeyboard(display_, probe, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  const int pointer =
      XGrabPointer(display_, probe, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  // Never granted for a window not shown; let go all the same, should it be.
  if (keyboard == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
  if (pointer == GrabSuccess) XUngrabPointer(display_, CurrentTime);
  XSync(display_, False);
  // Both grabs refused as AlreadyGrabbed means another client holds keyboard and pointer; any
  // other refusal, such as not viewable, reads as not held.
  return keyboard == AlreadyGrabbed && pointer == AlreadyGrabbed;
}

std::string XPainter::DescribeStacking() {
  // Errors are ignored during the walk, because a window may vanish between XQueryTree and the
  // calls on it, and Xlib's default handler would end the process.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::string described;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Children come bottom to top in stacking order, so the last line describes the topmost window.
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      char* name = nullptr;
      // A top-level window without a name is taken as a frame, and the first named child gives its
      // name.
      if (!XFetchName(display_, children[i], &name)) {
        // A frame: the name of the program's window in it.
        Window frameRoot = 0;
        Window frameParent = 0;
        Window* inside = nullptr;
        unsigned int insideCount = 0;
        if (XQueryTree(display_, children[i], &frameRoot, &frameParent, &inside, &insideCount)) {
          for (unsigned int j = 0; j < insideCount && name == nullptr; ++j) {
            if (!XFetchName(display_, inside[j], &name)) name = nullptr;
          }
          if (inside != nullptr) XFree(inside);
        }
      }
      char line[256];
      // One line per window, for example "0x200001 100x80+30+20 shown override-redirect name".
      std::snprintf(line, sizeof(line), "0x%lx %dx%d+%d+%d %s%s %s\n", children[i], attributes.width,
                    attributes.height, attributes.x, attributes.y,
                    attributes.map_state == IsViewable ? "shown" : "hidden",
                    attributes.override_redirect ? " override-redirect" : "",
                    name != nullptr ? name : "");
      if (name != nullptr) XFree(name);
      described += line;
    }
    if (children != nullptr) XFree(children);
  }
  // XSync comes before restoring the handler, so errors from the requests above still reach the
  // ignoring one.
  XSync(display_, False);
  XSetErrorHandler(previous);
  return described;
}

void XPainter::SetResourceDpi(unsigned int dpi) {
  // Replaces the whole resource database with this single line, "Xft.dpi:\t120" for dpi 120.
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(display_, False);
}

bool XPainter::Viewable(std::uint64_t window) {
  // Errors are ignored so a destroyed window reads as not viewable instead of failing.
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes{};
  const bool viewable = XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) &&
                        attributes.map_state == IsViewable;
  XSync(display_, False);
  XSetErrorHandler(previous);
  return viewable;
}

// Gives the window's position in root coordinates and its size; for an unknown window, area stays
// default-constructed.
ScreenArea XPainter::WindowArea(std::uint64_t window) {
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes{};
  ScreenArea area;
  Window child = 0;
  if (XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) &&
      XTranslateCoordinates(display_, static_cast<Window>(window), DefaultRootWindow(display_), 0, 0,
                            &area.x, &area.y, &child)) {
    area.width = attributes.width;
    area.height = attributes.height;
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  return area;
}

std::vector<std::uint32_t> XPainter::ReadScreen(const ScreenArea& area) {
  std::vector<std::uint32_t> pixels;
  const int screen = DefaultScreen(display_);
  // An empty area, or one reaching past the screen, gives an empty vector before XGetImage is
  // tried.
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 ||
      area.x + area.width > DisplayWidth(display_, screen) ||
      area.y + area.height > DisplayHeight(display_, screen)) {
    return pixels;
  }
  // The root's image with its children drawn in: what is on the screen.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      // Row-major with the top byte cleared: 0x00RRGGBB, the form PatternColour gives.
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
    }
  }
  XDestroyImage(image);
  return pixels;
}

namespace {

// Bitwise CRC-32 over the bytes, continuing from crc. 0u - (crc & 1u) is all ones when the low bit
// is set, so the polynomial is XORed in only then.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Four bytes, most significant first, as PNG stores lengths, sizes and CRCs.
void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A PNG chunk is the data length, the 4-character type, the data, and then a CRC over type and
// data but not the length.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  out += typed;
  PutBigEndian(out, Crc32(reinterpret_cast<const unsigned char*>(typed.data()), typed.size()));
}

}  // namespace

// Writes width*height row-major 0x00RRGGBB pixels as an 8-bit RGB PNG. Returns false on a size
// mismatch, an existing file or a failed write.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return false;
  }
  // Rows of filter 0 and RGB, in a zlib stream of stored (uncompressed)
  // blocks: no compression library needed.
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  for (int y = 0; y < height; ++y) {
    // Each row starts with filter byte 0 (none).
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * width + x];
      raw.push_back(static_cast<char>((pixel >> 16) & 0xFF));
      raw.push_back(static_cast<char>((pixel >> 8) & 0xFF));
      raw.push_back(static_cast<char>(pixel & 0xFF));
    }
  }
  std::string zlib("\x78\x01", 2);
  // Stored blocks hold at most 65535 bytes. A 320x240 image has 240 * 961 = 230640 raw bytes, so
  // three full blocks and one of 34035.
  constexpr std::size_t kBlock = 65535;
  for (std::size_t at = 0; at < raw.size(); at += kBlock) {
    const std::size_t size = std::min(kBlock, raw.size() - at);
    // Block header: the last-block flag, then the length and its one's complement, both
    // little-endian.
    zlib.push_back(at + size == raw.size() ? '\x01' : '\x00');
    zlib.push_back(static_cast<char>(size & 0xFF));
    zlib.push_back(static_cast<char>(size >> 8));
    zlib.push_back(static_cast<char>(~size & 0xFF));
    zlib.push_back(static_cast<char>((~size >> 8) & 0xFF));
    zlib.append(raw, at, size);
  }
  // Adler-32 of the raw rows, the checksum a zlib stream ends with, written big-endian with b in
  // the high half.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char byte : raw) {
    a = (a + static_cast<unsigned char>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  PutBigEndian(zlib, (b << 16) | a);
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", "");
  // O_EXCL fails if the file exists and O_NOFOLLOW refuses a symbolic link at the path, so nothing
  // already there is overwritten.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) return false;
  std::size_t written = 0;
  // Loops over partial writes and retries when a signal interrupts; a failed or zero-length write
  // stops it short.
  while (written < png.size()) {
    const ssize_t done = write(file, png.data() + written, png.size() - written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    written += static_cast<std::size_t>(done);
  }
  // True only if every byte went out and the close succeeded.
  return close(file) == 0 && written == png.size();
}

}  // namespace testsupport
