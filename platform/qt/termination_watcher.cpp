#include "platform/qt/termination_watcher.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>

#include "platform/display/display.h"

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signalNumber) {
  const char byte = static_cast<char>(signalNumber);
  // Only async-signal-safe work here: one write that the GUI thread reads.
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

TerminationWatcher* g_watcher = nullptr;
QtMessageHandler g_previousMessageHandler = nullptr;
std::atomic<bool> g_ending{false};

// Qt's X11 connection says this last, then calls exit(1) from the GUI thread
// (or from whichever thread met a broken Xlib connection of Qt's).
constexpr char kToolkitDisplayBroke[] = "The X11 connection broke";
constexpr int kToolkitExitCode = 1;

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_previousMessageHandler) g_previousMessageHandler(type, context, message);
  TerminationWatcher* watcher = g_watcher;
  if (!watcher || !message.startsWith(QLatin1String(kToolkitDisplayBroke))) return;
  // The slots end the program's threads; on another thread they could wait
  // on the very thread that is ending the process.
  if (QThread::currentThread() != watcher->thread()) return;
  if (g_ending.exchange(true)) return;
  emit watcher->processEnding(kToolkitExitCode);
}

}  // namespace

TerminationWatcher::TerminationWatcher(QObject* parent) : QObject(parent) {
  g_watcher = this;
  g_previousMessageHandler = qInstallMessageHandler(&OnToolkitMessage);
  // Called on the thread that found the loss: handed to the GUI thread.
  platform::display::SetConnectionLostHandler([this] {
    QMetaObject::invokeMethod(this, [this] { emit displayLost(kToolkitExitCode); }, Qt::QueuedConnection);
  });
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    if (read(g_pipe[0], &byte, 1) == 1) emit terminationRequested(static_cast<int>(byte));
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signalNumber : kSignals) sigaction(signalNumber, &action, nullptr);
}

TerminationWatcher::~TerminationWatcher() {
  platform::display::SetConnectionLostHandler(nullptr);
  qInstallMessageHandler(g_previousMessageHandler);
  g_watcher = nullptr;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kSignals) sigaction(signalNumber, &action, nullptr);
  delete notifier_;
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace platform
