// Saves a picture of every window of the recorder in each of its states, for
// people to look at:
//
//   tavix_window_gallery <folder> [--offscreen]
//
// It starts its own Xvfb (1920 x 1080) and draws there, so the pictures show
// what an X server shows; with --offscreen, or when Xvfb cannot be started,
// Qt's offscreen platform draws them instead.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "hub/MvpManager.h"
#include "platform/ui/folder_opener.h"
#include "platform/ui/screen.h"
#include "platform/ui/tray_icon.h"
#include "windows/MicrophoneSelection.h"
#include "windows/ProcessMoiveAnimation.h"
#include "windows/RecordingTimer.h"
#include "windows/TavixRecorder.h"
#include "windows/TavixSystemTrayIcon.h"

namespace {

// An Xvfb of our own, ended with the gallery.
class XServer {
 public:
  // Forks Xvfb with -displayfd, so the server writes its chosen display number to the pipe; the
  // parent reads up to a newline and forms ":N". If pipe or fork fails, or exec fails (the child
  // exits with 127 and nothing is written), it returns false.
  bool Start() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeFds[0]);
      const std::string fd = std::to_string(pipeFds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent closes its write end before reading. Otherwise an exec failure would leave read
    // blocked instead of reaching end of file.
    close(pipeFds[1]);
    if (pid_ < 0) {
      close(pipeFds[0]);
      return false;
    }
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  // Terminates and reaps the server. When fork did not happen, pid_ is -1 and nothing is
  // signalled.
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Pumps events for the given milliseconds, each pass capped at 10 ms, so pending layout and paint
// work is applied before a grab.
void Settle(int milliseconds = 60) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The window over a plain desktop-grey backdrop, so its transparent corners
// show as they would on screen.
void Save(QWidget* window, const QDir& folder, const QString& name, bool settle = true) {
  if (settle) Settle();
  const QPixmap picture = window->grab();
  // Adds a 20-pixel margin on every side: a 300 x 100 grab lands on a 340 x 140 canvas.
  QImage canvas(picture.size() + QSize(40, 40), QImage::Format_ARGB32);
  canvas.fill(QColor(0x5A, 0x6B, 0x7D));
  QPainter painter(&canvas);
  painter.drawPixmap(20, 20, picture);
  painter.end();
  const QString path = folder.filePath(name + ".png");
  canvas.save(path);
  // Prints each saved path so the caller can see which files were written.
  std::printf("%s\n", qPrintable(path));
}

// Builds count entries with the ids mic-1 through mic-count and numbered display names.
MicrophoneList Microphones(int count) {
  MicrophoneList list;
  for (int i = 1; i <= count; ++i) {
    list._microphones.push_back({L"mic-" + std::to_wstring(i),
                                 L"麦克风 (USB Audio Device " + std::to_wstring(i) + L")"});
  }
  return list;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [--offscreen]\n", argv[0]);
    return 2;
  }
  // Only the second argument is checked for the flag.
  const bool offscreen = argc > 2 && std::string(argv[2]) == "--offscreen";
  XServer xserver;
  // Qt reads QT_QPA_PLATFORM when QApplication is built, so the platform is chosen here, before
  // that.
  if (!offscreen && xserver.Start()) {
    setenv("DISPLAY", xserver.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("TAVIX_PLATFORM", "sim", 1);

  QApplication app(argc, argv);
  QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei UI")));
  std::printf("drawing on the %s platform\n", qPrintable(QGuiApplication::platformName()));
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // mkpath creates the folder and any missing parents.
  QDir().mkpath(folder.path());

  // Each window lives in its own block, so it is destroyed before the next one is drawn, all on
  // the same hub.
  auto hub = std::make_shared<MvpManager>();
  {
    TavixRecorder tip(hub);
    tip.Start();
    // Index 0 is empty, so names[state] matches states 1 to 11.
    const char* names[] = {"", "CrashRecovery", "DiskSpaceLess3G", "DiskSpaceLess1G",
                           "MicrophoneMissing", "RecordCountdown", "RecordingDiskSpaceLess3G",
                           "RecordingDiskSpaceLess1G", "MicrophoneDisConnect", "RecordComplete",
                           "RecordSaveComplete", "ConnectMCUFailed"};
    for (int state = 1; state <= 11; ++state) {
      if (state == RecordingDiskSpaceLess1G) continue;  // stops itself at once; drawn below
      hub->_presenter->Emit(Model_View_ShowRecorderTipWindow,
                            static_cast<TavixRecorderTipsStates>(state));
      Settle();
      // The state number is zero-padded to two digits: state 5 gives tip_05_RecordCountdown.
      Save(&tip, folder, QStringLiteral("tip_%1_%2").arg(state, 2, 10, QLatin1Char('0')).arg(names[state]));
      // Two countdown updates give the next two frames of the same tip.
      if (state == RecordCountdown) {
        tip.slot_UpdateCountdown();
        Save(&tip, folder, QStringLiteral("tip_05_RecordCountdown_2"));
        tip.slot_UpdateCountdown();
        Save(&tip, folder, QStringLiteral("tip_05_RecordCountdown_1"));
      }
    }
    // The save question of a recording its drive took only in part.
    RecordingSavedShort savedShort;
    // A recording of 102 seconds of which 52 were saved.
    savedShort._savedSeconds = 52;
    savedShort._recordedSeconds = 102;
    hub->_presenter->Emit(Model_View_SetSavedShort, mvp::any(savedShort));
    hub->_presenter->Emit(Model_View_ShowRecorderTipWindow, RecordComplete);
    Settle();
    Save(&tip, folder, QStringLiteral("tip_09_RecordComplete_savedShort"));
    // The full-disk tip during recording, drawn before its automatic stop.
    tip.slot_ChangeTavixRecorderState(RecordingDiskSpaceLess1G);
    Save(&tip, folder, QStringLiteral("tip_07_RecordingDiskSpaceLess1G"), false);
    tip.hide();
  }
  {
    ProcessMoiveAnimation saving(hub);
    saving.slot_ShowProcessMoiveAnimation();
    // RunAnimation is called before each of the six grabs.
    for (int frame = 1; frame <= 6; ++frame) {
      saving.RunAnimation();
      Save(&saving, folder, QStringLiteral("saving_frame%1").arg(frame));
    }
  }
  {
    MicrophoneSelection chooser(hub);
    chooser.Start();
    // The chooser is drawn for lists of 2, 3, 6 and 8 microphones.
    for (int count : {2, 3, 6, 8}) {
      hub->_presenter->Emit(Model_View_ShowMicrophoneSelection, Microphones(count));
      Settle();
      Save(&chooser, folder, QStringLiteral("chooser_%1_microphones").arg(count));
    }
  }
  {
    RecordingTimer timer(hub);
    std::int64_t now = 0;
    // The timer reads the injected clock; 125000 becomes the 02:05 the file name records.
    timer.SetClock([&now] { return now; });
    timer.slot_StartTimer();
    Save(&timer, folder, QStringLiteral("timer_start"));
    now = 125000;
    timer.slot_UpdateTime();
    Save(&timer, folder, QStringLiteral("timer_02_05"));
  }
  {
    TavixSystemTrayIcon tray(hub);
    QPixmap icon = QIcon(QStringLiteral(":/TavixRecorder/PicResources/TavixRecorder/appicon32.png"))
                       .pixmap(32, 32);
    icon.save(folder.filePath("tray_icon.png"));
    // The menu is found as the start action's parent. If it has none, the menu picture is skipped.
    QMenu* menu = tray.StartAction()->parentWidget() ? qobject_cast<QMenu*>(tray.StartAction()->parent())
                                                     : nullptr;
    if (menu != nullptr) {
      menu->popup(QPoint(100, 100));
      // The menu is popped up at (100, 100) so it is shown when grabbed.
      Save(menu, folder, QStringLiteral("tray_menu_free"));
      menu->hide();
    }
  }
  return 0;
}
