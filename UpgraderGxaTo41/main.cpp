// UpgraderGxaTo41: with any argument, one check (and update when due) whose
// result is the exit code and the last "result=" line; without, the dialog
// mode: at most five runs per machine, a minute's pause, then check and
// update on a worker thread while a notice shows the progress.
#include <cstdio>
#include <memory>
#include <thread>

#include <QApplication>

#include "UpgraderGxaTo41/GaxUpdater.h"
#include "UpgraderGxaTo41/UpdateCounter.h"
#include "UpgraderGxaTo41/UpgraderGxaTo41Dlg.h"
#include "platform/clock/sleeper.h"
#include "platform/fs/paths.h"
#include "platform/log/logging.h"
#include "platform/process/result_line.h"
#include "platform/sync/named_mutex.h"

namespace {

using namespace std::chrono_literals;

constexpr char kMutexName[] = "Global\\UpgraderGxaTo41_{9F01CAF1-8B31-44d1-BF96-6D64B60CA008}";

// The worker of the dialog mode; every exit after it started waits for it, so
// its usage record and counter write are never cut off.
class Worker {
 public:
  ~Worker() { Join(); }
  void Start(GaxUpdater& updater) {
    thread_ = std::thread([&updater] { updater.CallGaxUpdater(true); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

bool Decided(const GaxUpdater& updater) {
  if (!updater.m_checkKnown.load()) return false;
  if (updater.m_checkStatus.load() != kFlasherOldRelease) return true;
  return updater.m_updateKnown.load();
}

int RunDialogMode(QApplication& app, GaxUpdater& updater, UpgraderGxaTo41Dlg& dialog,
                  const std::string& counterIni) {
  if (!AdmitDialogRun(counterIni)) return 0;
  auto& sleeper = platform::clock::SystemSleeper();
  sleeper.Sleep(60000ms);
  Worker worker;
  worker.Start(updater);
  sleeper.Sleep(5000ms);
  if (Decided(updater)) {
    dialog.close();
    worker.Join();
    return 0;
  }
  dialog.Watch(&updater);
  app.exec();
  worker.Join();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  std::string logFolder;
  platform::fs::JoinPath(platform::fs::GetKnownFolder(platform::fs::KnownFolder::AppData),
                         "Kovalo\\VazuzuriDu41", &logFolder);
  InitLogger("VazuzuriDu41", logFolder, 1024, 1024);
  TLOG(1) << "========================================\n\n\n\n\n";
  TLOG(1) << "VazuzuriDu41 Start !  argc:" << argc;

  platform::sync::NamedMutex::Opened opened = platform::sync::NamedMutex::Opened::Failed;
  const auto instance = platform::sync::NamedMutex::Create(kMutexName, &opened);
  if (opened != platform::sync::NamedMutex::Opened::Created) {
    TLOG(2) << "Has another Instance , exit() !";
    return 0;
  }

  const std::string counterIni = CounterIniPath();
  UpgraderGxaTo41Dlg dialog;
  GaxUpdater updater(platform::fs::ParentPath(platform::fs::ProgramFilePath()), counterIni);
  updater.Init(ApplicationKey(counterIni));

  if (argc > 1) {
    TLOG(1) << "argv[1]:" << argv[1];
    const int result = updater.CallGaxUpdater(false);
    platform::process::PrintResultLine(result);
    return platform::process::ExitStatusOf(result);
  }
  return RunDialogMode(app, updater, dialog, counterIni);
}
