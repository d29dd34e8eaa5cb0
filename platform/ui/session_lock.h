// What the desktop itself says of whether the screen is locked: the screen
// saver service of its session bus (org.freedesktop.ScreenSaver, which KDE,
// Xfce and light-locker offer, and org.gnome.ScreenSaver). A service is
// asked only while a program owns its name, so that asking never starts one.
#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace platform::ui {

class SessionLockWord {
 public:
  virtual ~SessionLockWord() = default;
  // Whether any of the services says the screen is locked.
  virtual bool Locked() const = 0;
};

// Listens on the bus at that address from a thread of its own, and returns
// at once: Locked() is false until the bus answers, and stays so while it
// does not. changed runs on the calling thread's event loop whenever
// Locked() changes, never after the word is gone. nullptr when no bus can
// be there (no address, or only socket paths where nothing is).
std::unique_ptr<SessionLockWord> ListenToSessionLock(const QString& busAddress,
                                                     std::function<void()> changed);

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in $XDG_RUNTIME_DIR where there is one; empty without either (no
// bus is started to answer).
QString SessionBusAddress();

}  // namespace platform::ui
