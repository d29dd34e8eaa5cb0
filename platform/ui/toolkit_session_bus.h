// Keeps Qt's own code (the tray icon's StatusNotifier back end, the
// accessibility bridge, the platform theme) off the session bus: each of
// them waits on the thread that draws windows for a bus that holds its
// connection, and the process's end waits on Qt's one D-Bus thread. The
// program's own uses of the bus (the notices, the screen lock) go through
// connections and threads of their own that never wait without end.
#pragma once

namespace platform::ui {

// Call once, before any window or tray icon exists. Qt's session bus
// connection is then one that failed at once, which Qt keeps for the
// process's life; the environment (and what child programs get) is left as
// it was. The tray icon is the X11 notification area's.
void KeepToolkitOffSessionBus();

}  // namespace platform::ui
