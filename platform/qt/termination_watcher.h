// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so a
// program asked to end leaves its event loop and shuts down in order.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  // One watcher per process; it owns the handlers of the three signals.
  explicit TerminationWatcher(QObject* parent = nullptr);
  ~TerminationWatcher() override;

 signals:
  void terminationRequested(int signalNumber);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace platform
