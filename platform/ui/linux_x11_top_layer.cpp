// The top layer on an X display, through a libxcb connection of its own: no
// global error handler is involved, and the replies of one look at the
// stacking come back together.
#include <xcb/xcb.h>

#include <cstdlib>

#include <QSocketNotifier>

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
  X11TopLayer(xcb_connection_t* connection, xcb_window_t root)
      : connection_(connection),
        root_(root),
        watch_(xcb_get_file_descriptor(connection), QSocketNotifier::Read) {
    // Every map, unmap, move and restack of the root's children is told.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    QObject::connect(&watch_, &QSocketNotifier::activated, [this] { TakeEvents(); });
  }

  ~X11TopLayer() override {
    watch_.setEnabled(false);
    xcb_disconnect(connection_);
  }

  void Keep(std::uint64_t window) override {
    kept_.insert(window);
    RaiseCovered();
    TakeEvents();
  }

  void Release(std::uint64_t window) override { kept_.erase(window); }
  bool IsKept(std::uint64_t window) const override { return kept_.count(window) != 0; }

 private:
  // Events the replies brought in wait in the connection's queue, where the
  // socket watch does not see them: every look at the stacking is followed
  // by taking what queued meanwhile.
  void TakeEvents() {
    for (;;) {
      bool changed = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        changed = changed || ChangesStacking(*event);
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) {
        // The display is gone; the program's own handling of that goes on.
        watch_.setEnabled(false);
        return;
      }
      if (!changed || kept_.empty()) return;
      RaiseCovered();
    }
  }

  // A window was shown, or one other than a kept one restacked. A window is
  // made on top of its siblings, not shown there: a kept one made early may
  // be shown under windows made since. The kept ones' restacking (the raises
  // made here among it) never leads to a look, so raises never answer each
  // other.
  bool ChangesStacking(const xcb_generic_event_t& event) const {
    switch (event.response_type & 0x7F) {
      case XCB_MAP_NOTIFY:
        return true;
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
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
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

  void RaiseCovered() {
    if (kept_.empty()) return;
    for (std::uint64_t window : CoveredWindows(Stacking(), kept_)) {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(connection_, static_cast<xcb_window_t>(window),
                           XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  QSocketNotifier watch_;
  std::set<std::uint64_t> kept_;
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
  return std::make_unique<X11TopLayer>(connection, screens.data->root);
}

}  // namespace platform::ui
