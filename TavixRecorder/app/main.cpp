// The recorder: no main window; everything it does is driven by hub messages
// from its models and windows. It runs until it is ended from outside or by
// the automatic update.
#include <QTextCodec>
#include <exception>
#include <memory>

#include "app/ApplicationFont.h"
#include "app/MainHelper.h"
#include "app/ModelManager.h"
#include "app/SecondLaunchHandler.h"
#include "app/ViewManager.h"
#include "hub/MvpManager.h"
#include "platform/log/logging.h"
#include "platform/qt/single_application.h"
#include "platform/qt/termination_watcher.h"
#include "platform/text/code_page.h"

namespace {

int RunRecorder(int argc, char* argv[], MainHelper& mainHelper) {
  platform::SingleApplication app(argc, argv);
  if (app.isRunning()) {
    app.sendMessage(QStringLiteral("I will exit."), 2000);
    return 0;
  }
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Watched before anything starts: a signal that arrives during start-up
  // waits in the watcher and ends the event loop as soon as it runs.
  platform::TerminationWatcher termination;
  QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &app,
                   [&app](int signalNumber) {
                     TLOG(1) << "Signal " << signalNumber << " received, leaving the event loop";
                     app.quitForGood();
                   });
  mainHelper.Init();
  // Narrow texts (log lines, paths) are in the system code page.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName(platform::text::SystemCodePageName()));

  auto mvpManager = std::make_shared<MvpManager>();
  auto secondLaunch = std::make_shared<SecondLaunchHandler>(mvpManager);
  secondLaunch->Start();
  mainHelper.SetEventCallback([secondLaunch] { secondLaunch->HandleSecondLaunchEvent(); });
  QObject::connect(
      &app, &platform::SingleApplication::messageReceived, &app,
      [secondLaunch](const QString& message) { secondLaunch->HandleSecondLaunchMessage(message); },
      Qt::DirectConnection);

  auto modelManager = std::make_shared<ModelManager>(mvpManager);
  modelManager->Start();
  auto viewManager = std::make_shared<ViewManager>(mvpManager);
  viewManager->Start();

  ApplyApplicationFont();

  mvpManager->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  TLOG(1) << "Emit:MvpType::Model_Model_CleanCrashData | nullptr";
  mvpManager->_presenter->AsyncEmit(Model_Model_StartAutoUpdate, mvp::any(std::nullptr_t{}));
  TLOG(1) << "AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr";

  const int result = app.exec();

  // The wait thread and the hub's workers call into the components: both
  // end before any component goes.
  mainHelper.StopWaiting();
  mvpManager->_presenter->StopWorkers();
  viewManager.reset();
  modelManager.reset();
  secondLaunch.reset();
  mvpManager.reset();
  TLOG(1) << "TavixRecorder ends with " << result;
  return result;
}

}  // namespace

int main(int argc, char* argv[]) {
  MainHelper mainHelper;
  if (mainHelper.CheckSingleInstance() == 0) return 1;
  try {
    return RunRecorder(argc, argv, mainHelper);
  } catch (const std::exception& error) {
    TLOG(3) << "TavixRecorder stops on an unexpected error: " << error.what();
  } catch (...) {
    TLOG(3) << "TavixRecorder stops on an unexpected error";
  }
  return 2;
}
