// The top layer on an X display, through a libxcb connection of its own: no
// global error handler is involved, and the replies of one look at the
// stacking come back together.
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include <QSocketNotifier>

#include "platform/ui/session_lock.h"
#include "platform/ui/top_layer.h"

namespace platform::ui {
namespace {

template <class Reply>
struct ReplyFree {
  void operator()(Reply* reply) const { std::free(reply); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, ReplyFree<Reply>>;

class X11TopLayer : public TopLayer {
 public:
  X11TopLayer(xcb_connection_t* connection, const xcb_screen_t& screen)
      : connection_(connection),
        root_(screen.root),
        screen_(0, 0, screen.width_in_pixels, screen.height_in_pixels),
        watch_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
    // Every map, unmap, move and restack of the root's children is told.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    ListenToScreenSaver();
    xcb_flush(connection_);
    QObject::connect(&watch_, &QSocketNotifier::activated, [this] { TakeEvents(); });
    sessionWord_ = ListenToSessionLock(SessionBusAddress(), [this] {
      Look();
      TakeEvents();
    });
  }

  ~X11TopLayer() override {
    sessionWord_.reset();
    watch_.setEnabled(false);
    xcb_disconnect(connection_);
  }

  void Keep(std::uint64_t window) override {
    kept_.insert(window);
    Look(window);
    TakeEvents();
  }

  void Release(std::uint64_t window) override {
    kept_.erase(window);
    withheld_.erase(window);
  }
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }
  bool ScreenLocked() const override { return locked_; }

 private:
  // The X server's own screen saver (and a screen saver program that uses
  // its extension) says when it is shown.
  void ListenToScreenSaver() {
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection_, &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) return;
    saverNotify_ = static_cast<std::uint8_t>(extension->first_event + XCB_SCREENSAVER_NOTIFY);
    xcb_screensaver_select_input(connection_, root_, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    ReplyPtr<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
        connection_, xcb_screensaver_query_info(connection_, root_), nullptr));
    saverShown_ = info && SaverShown(info->state);
  }

  static bool SaverShown(std::uint8_t state) {
    return state == XCB_SCREENSAVER_STATE_ON || state == XCB_SCREENSAVER_STATE_CYCLE;
  }

  // Events the replies brought in wait in the connection's queue, where the
  // socket watch does not see them: every look at the stacking is followed
  // by taking what queued meanwhile.
  void TakeEvents() {
    for (;;) {
      bool changed = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        changed = Hear(*event) || changed;
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) {
        // The display is gone; the program's own handling of that goes on.
        watch_.setEnabled(false);
        return;
      }
      if (!changed || kept_.empty()) return;
      Look();
    }
  }

  // Whether the event may change what covers the kept windows or whether
  // the screen is locked: a window shown, or one other than a kept one
  // hidden or restacked, or the screen saver shown or gone. A window is
  // made on top of its siblings, not shown there: a kept one made early may
  // be shown under windows made since. The kept ones' restacking and
  // withholding (the changes made here among them) never lead to a look, so
  // looks never answer each other.
  bool Hear(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (saverNotify_ != 0 && type == saverNotify_) {
      saverShown_ = SaverShown(reinterpret_cast<const xcb_screensaver_notify_event_t&>(event).state);
      return true;
    }
    switch (type) {
      case XCB_MAP_NOTIFY: {
        const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
        if (locked_ && withheld_.count(window) != 0) {
          // Shown by its program while the screen is locked: below the
          // locker (where it was put before), and off the screen again.
          xcb_unmap_window(connection_, window);
          xcb_flush(connection_);
          return false;
        }
        return true;
      }
      case XCB_UNMAP_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window) == 0;
      case XCB_CONFIGURE_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_configure_notify_event_t&>(event).window) == 0;
      case XCB_CIRCULATE_NOTIFY:
        return kept_.count(reinterpret_cast<const xcb_circulate_notify_event_t&>(event).window) == 0;
      default:
        return false;
    }
  }

  std::vector<StackedWindow> Stacking() {
    std::vector<StackedWindow> stack;
    // The screen's size may have changed since (a display plugged in).
    const xcb_get_geometry_cookie_t screen = xcb_get_geometry(connection_, root_);
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (ReplyPtr<xcb_get_geometry_reply_t> root{xcb_get_geometry_reply(connection_, screen, nullptr)}) {
      screen_ = QRect(0, 0, root->width, root->height);
    }
    if (!tree) return stack;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    for (int i = 0; i < count; ++i) {
      attributes.push_back(xcb_get_window_attributes(connection_, children[i]));
      geometries.push_back(xcb_get_geometry(connection_, children[i]));
    }
    // A window that went meanwhile has no replies and is left out.
    for (int i = 0; i < count; ++i) {
      ReplyPtr<xcb_get_window_attributes_reply_t> attribute(
          xcb_get_window_attributes_reply(connection_, attributes[i], nullptr));
      ReplyPtr<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(connection_, geometries[i], nullptr));
      if (!attribute || !geometry) continue;
      const int border = 2 * geometry->border_width;
      // An input-only window draws nothing, so it covers nothing.
      const bool shown = attribute->map_state == XCB_MAP_STATE_VIEWABLE &&
                         attribute->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
      stack.push_back({children[i],
                       QRect(geometry->x, geometry->y, geometry->width + border,
                             geometry->height + border),
                       shown, attribute->override_redirect != 0});
    }
    return stack;
  }

  // Learns whether the screen is locked, withholds the kept windows or puts
  // them back, and raises the covered ones. A window about to be shown by
  // its program is first put where a raise would put it, not left on top
  // of its siblings, which may be a locker's window.
  void Look(std::uint64_t showing = 0) {
    if (kept_.empty()) return;
    const std::vector<StackedWindow> stack = Stacking();
    locked_ = saverShown_ || (sessionWord_ && sessionWord_->Locked()) ||
              LockedByStacking(stack, kept_, screen_);
    std::uint64_t below = RaiseAbove(stack, kept_);
    if (showing != 0 && !Shown(stack, showing)) {
      StackAbove(showing, below);
      // Done before the program's own connection asks to show it.
      ReplyPtr<xcb_get_input_focus_reply_t> done(
          xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    if (locked_) {
      for (std::uint64_t window : kept_) {
        if (withheld_.insert(window).second && Shown(stack, window)) {
          xcb_unmap_window(connection_, static_cast<xcb_window_t>(window));
        }
      }
    } else {
      // Back where they stood among themselves, above the program.
      for (const StackedWindow& window : stack) {
        if (withheld_.count(window.id) == 0) continue;
        StackAbove(window.id, below);
        xcb_map_window(connection_, static_cast<xcb_window_t>(window.id));
        below = window.id;
      }
      withheld_.clear();
      for (std::uint64_t window : CoveredWindows(stack, kept_)) {
        StackAbove(window, below);
        below = window;
      }
    }
    xcb_flush(connection_);
  }

  static bool Shown(const std::vector<StackedWindow>& stack, std::uint64_t window) {
    return std::any_of(stack.begin(), stack.end(),
                       [&](const StackedWindow& one) { return one.id == window && one.shown; });
  }

  // Just above the sibling, or at the bottom without one.
  void StackAbove(std::uint64_t window, std::uint64_t sibling) {
    if (sibling == 0) {
      const std::uint32_t bottom = XCB_STACK_MODE_BELOW;
      xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                           XCB_CONFIG_WINDOW_STACK_MODE, &bottom);
      return;
    }
    const std::uint32_t values[] = {static_cast<std::uint32_t>(sibling), XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                         XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  QRect screen_;
  QSocketNotifier watch_;
  std::unique_ptr<SessionLockWord> sessionWord_;
  std::uint8_t saverNotify_ = 0;
  bool saverShown_ = false;
  bool locked_ = false;
  std::set<std::uint64_t> kept_;
  // Kept windows taken off the screen while it is locked.
  std::set<std::uint64_t> withheld_;
};

}  // namespace

std::unique_ptr<TopLayer> ConnectX11TopLayer(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<X11TopLayer>(connection, *screens.data);
}

}  // namespace platform::ui
