/*
 * Writes a dbus-daemon configuration for a session bus whose socket sits in the temporary folder.
 * It then runs the daemon in the foreground with its address printed to standard output, and takes
 * the first output line as that address. SessionWithoutNotifications either wraps such a bus or
 * makes an address where nothing listens.
 */
#include "tests/support/session_bus.h"

#include <signal.h>

#include <chrono>
#include <fstream>

#include <QStandardPaths>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus() {
  const std::string config = folder_.path() + "/session.conf";
  {
    std::ofstream out(config);
    // The policy lets any connection own any name, send anywhere and eavesdrop. This is what lets
    // the test's services claim well-known names.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" << folder_.path() << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  // When dbus-daemon is not on the path, no daemon runs and address_ stays empty.
  if (program.isEmpty()) return;
  // --nofork keeps the daemon itself as the child, so the pid it is killed by is the daemon's own.
  daemon_ = std::make_unique<ChildProcess>(
      program.toStdString(),
      std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"},
      std::map<std::string, std::string>{}, true);
  // The address is printed once the bus listens.
  if (!daemon_->started() || !daemon_->WaitForOutput("\n", 1, std::chrono::seconds(30))) return;
  const std::string output = daemon_->Output();
  // The address is the text before the first newline.
  address_ = output.substr(0, output.find('\n'));
}

PrivateSessionBus::~PrivateSessionBus() = default;  // the daemon is killed by its pid

void PrivateSessionBus::Pause() {
  // Does nothing when no daemon was made.
  if (daemon_) daemon_->Signal(SIGSTOP);
}

void PrivateSessionBus::Continue() {
  if (daemon_) daemon_->Signal(SIGCONT);
}

SessionWithoutNotifications::SessionWithoutNotifications(WithoutNotifications kind) {
  if (kind == WithoutNotifications::NoBus) {
    // The path points into an empty temporary folder where no socket is ever made, so every
    // connection attempt fails.
    address_ = "unix:path=" + nowhere_.path() + "/bus";
    return;
  }
  bus_ = std::make_unique<PrivateSessionBus>();
  // Stays empty when the private bus did not start.
  address_ = bus_->address();
}

}  // namespace testsupport
