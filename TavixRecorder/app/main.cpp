// The recorder: no main window; everything it does is driven by hub messages
// from its models and windows. It runs until it is ended from outside or by
// the automatic update.
#include <QTextCodec>
#include <exception>
#include <memory>
#include <thread>

#include "app/ApplicationFont.h"
#include "app/MainHelper.h"
#include "app/ModelManager.h"
#include "app/QtTranslations.h"
#include "app/RunningParts.h"
#include "app/SecondLaunchHandler.h"
#include "app/ViewManager.h"
#include "app/WindowsThreadDriveCheck.h"
#include "hub/MvpManager.h"
#include "hub/RecordingsDrive.h"
#include "platform/log/logging.h"
#include "platform/qt/single_application.h"
#include "platform/qt/termination_watcher.h"
#include "platform/text/code_page.h"
#include "platform/ui/toolkit_session_bus.h"

namespace {

int RunRecorder(int argc, char* argv[], MainHelper& mainHelper) {
  platform::SingleApplication app(argc, argv);
  // Before any window or the tray icon: a session bus that holds a
  // connection must hold neither the windows nor the program's end.
  platform::ui::KeepToolkitOffSessionBus();
  if (app.isRunning()) {
    app.sendMessage(QStringLiteral("I will exit."), 2000);
    return 0;
  }
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // The windows' thread never waits on a recordings' drive.
  RecordingsDrive::Instance().SetForbiddenThread(std::this_thread::get_id());
  RunningParts parts(mainHelper);
  // Watched before anything starts: a signal that arrives during start-up
  // waits in the watcher and ends the event loop as soon as it runs.
  platform::TerminationWatcher termination;
  QObject::connect(&termination, &platform::TerminationWatcher::terminationRequested, &app,
                   [&app](int signalNumber) {
                     TLOG(1) << "Signal " << signalNumber << " received, leaving the event loop";
                     // No drive that does not answer holds the end.
                     RecordingsDrive::Instance().ProgramEnds();
                     app.quitForGood();
                   });
  // The end of the desktop session: the recording is stopped and its file
  // closed before the process ends.
  QObject::connect(&termination, &platform::TerminationWatcher::displayLost, &app,
                   [&app](int exitCode) {
                     TLOG(2) << "The display is gone, leaving the event loop";
                     app.quitForGood(exitCode);
                   });
  QObject::connect(
      &termination, &platform::TerminationWatcher::processEnding, &app,
      [&parts](int exitCode) {
        TLOG(2) << "The display is gone and the process ends now";
        parts.End(exitCode);
      },
      Qt::DirectConnection);
  mainHelper.Init();
  CatchDriveCallsOnTheWindowsThread();
  // Narrow texts (log lines, paths) are in the system code page.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName(platform::text::SystemCodePageName()));
  // Before the windows exist: the folder question's dialog takes its texts
  // when it is made.
  InstallQtTranslations();

  parts.mvpManager = std::make_shared<MvpManager>();
  auto& mvpManager = parts.mvpManager;
  // Start requests that come while the components start (a second launch,
  // the board, the remote control) wait for every handler to subscribe.
  mvpManager->_presenter->HoldUntilOpened();
  parts.secondLaunch = std::make_shared<SecondLaunchHandler>(mvpManager);
  parts.secondLaunch->Start();
  mainHelper.SetEventCallback(
      [secondLaunch = parts.secondLaunch] { secondLaunch->HandleSecondLaunchEvent(); });
  QObject::connect(
      &app, &platform::SingleApplication::messageReceived, &app,
      [secondLaunch = parts.secondLaunch](const QString& message) {
        secondLaunch->HandleSecondLaunchMessage(message);
      },
      Qt::DirectConnection);

  parts.modelManager = std::make_shared<ModelManager>(mvpManager);
  parts.modelManager->Start();
  parts.viewManager = std::make_shared<ViewManager>(mvpManager);
  parts.viewManager->Start();
  parts.secondLaunch->FollowStartRequests();
  mvpManager->_presenter->Open();

  ApplyApplicationFont();

  mvpManager->_presenter->Emit(Model_Model_CleanCrashData, mvp::any(std::nullptr_t{}));
  TLOG(1) << "Emit:MvpType::Model_Model_CleanCrashData | nullptr";
  mvpManager->_presenter->AsyncEmit(Model_Model_StartAutoUpdate, mvp::any(std::nullptr_t{}));
  TLOG(1) << "AsyncEmit:MvpType::Model_Model_StartAutoUpdate | nullptr";

  const int result = app.exec();
  parts.End(result);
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
