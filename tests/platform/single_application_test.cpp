// The test program is also the peer: started with TAVIX_TEST_ROLE=sender it
// makes its own SingleApplication and reports through its exit status.
#include "platform/qt/single_application.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include "platform/fs/paths.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSentExit = 0;
constexpr int kNotRunningExit = 10;
constexpr int kNotTakenExit = 11;

int RunSender(int argc, char** argv) {
  platform::SingleApplication app(argc, argv);
  if (!app.isRunning()) return kNotRunningExit;
  return app.sendMessage(QString::fromUtf8(getenv("TAVIX_TEST_MESSAGE")), 2000) ? kSentExit
                                                                                 : kNotTakenExit;
}

platform::SingleApplication* g_app = nullptr;

testsupport::ChildProcess StartSender(const std::string& message) {
  return testsupport::ChildProcess(platform::fs::ProgramFilePath(), {},
                                   {{"TAVIX_TEST_ROLE", "sender"},
                                    {"TAVIX_TEST_MESSAGE", message}});
}

// Runs the event loop until the child ends (so the primary can answer it).
std::optional<int> WaitServing(testsupport::ChildProcess& child) {
  std::optional<int> status;
  QElapsedTimer timer;
  timer.start();
  while (!status && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    status = child.WaitFor(0ms);
  }
  return status;
}

TEST(SingleApplication, FirstProcessIsPrimaryAndReceivesALaterOnesMessage) {
  ASSERT_FALSE(g_app->isRunning());
  QStringList received;
  auto connection = QObject::connect(g_app, &platform::SingleApplication::messageReceived,
                                     [&](const QString& message) { received << message; });
  auto sender = StartSender("I will exit.");
  EXPECT_EQ(WaitServing(sender), kSentExit);
  QObject::disconnect(connection);
  EXPECT_EQ(received, QStringList{QStringLiteral("I will exit.")});
}

TEST(SingleApplication, MessagesKeepTheirText) {
  QStringList received;
  auto connection = QObject::connect(g_app, &platform::SingleApplication::messageReceived,
                                     [&](const QString& message) { received << message; });
  auto sender = StartSender("中文 message");
  EXPECT_EQ(WaitServing(sender), kSentExit);
  QObject::disconnect(connection);
  EXPECT_EQ(received, QStringList{QStringLiteral("中文 message")});
}

TEST(SingleApplication, ItsSocketIsForThisUserOnly) {
  const QString socketPath = QDir::temp().filePath(g_app->serverName());
  struct stat st;
  ASSERT_EQ(stat(socketPath.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(SingleApplication, ASecondProgramIsPrimaryInAnotherNamespace) {
  testsupport::ChildProcess other(platform::fs::ProgramFilePath(), {},
                                  {{"TAVIX_TEST_ROLE", "sender"},
                                   {"TAVIX_TEST_MESSAGE", "x"},
                                   {"TAVIX_SYNC_NAMESPACE", testsupport::UniqueName("other")}});
  EXPECT_EQ(other.WaitFor(10s), kNotRunningExit);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = getenv("TAVIX_TEST_ROLE"); role && std::string(role) == "sender") {
    return RunSender(argc, argv);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Every run of this program gets names of its own.
  setenv("TAVIX_SYNC_NAMESPACE", testsupport::UniqueName("single").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  platform::SingleApplication app(argc, argv);
  g_app = &app;
  return RUN_ALL_TESTS();
}
