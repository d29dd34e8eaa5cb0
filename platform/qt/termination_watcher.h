// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so a
// program asked to end leaves its event loop and shuts down in order. The end
// of the desktop session (the display server goes away) is told the same way,
// or, when the toolkit itself ends the process on it, just before it does.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  // One watcher per process; it owns the handlers of the three signals, the
  // display layer's news of a lost display and the toolkit's messages.
  explicit TerminationWatcher(QObject* parent = nullptr);
  ~TerminationWatcher() override;

 signals:
  void terminationRequested(int signalNumber);
  // A connection of the display layer found the display server gone;
  // exitCode is the one the toolkit ends with when it finds that first, so a
  // program that leaves its event loop on this signal ends alike.
  void displayLost(int exitCode);
  // The toolkit found its own display connection broken and ends the process
  // with exitCode as soon as the slots of this signal return. They run on the
  // GUI thread, from inside the event loop, and must finish what may not be
  // cut short (a recording's file) before they return.
  void processEnding(int exitCode);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
