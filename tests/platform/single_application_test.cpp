// The test program is also the peer: started with TAVIX_TEST_ROLE=sender it
// makes its own SingleApplication and reports through its exit status.
#include "platform/qt/single_application.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <string>
#include <vector>

#include "platform/fs/paths.h"
#include "platform/qt/message_frames.h"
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

// Runs the event loop until done() or about ten seconds have passed.
template <class Done>
bool ServeUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

// A peer that speaks the channel's bytes itself, and the messages the
// program took while it lived.
class RawPeer {
 public:
  RawPeer()
      : connection_(QObject::connect(g_app, &platform::SingleApplication::messageReceived,
                                     [this](const QString& message) { received_ << message; })) {
    socket_.connectToServer(g_app->serverName());
  }
  ~RawPeer() { QObject::disconnect(connection_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connected() {
    return ServeUntil([&] { return socket_.state() == QLocalSocket::ConnectedState; });
  }
  // Returns once the bytes have left for the program.
  void Write(const char* data, std::size_t size) {
    socket_.write(data, static_cast<qint64>(size));
    socket_.flush();
    ServeUntil([&] { return socket_.bytesToWrite() == 0; });
  }
  QLocalSocket& socket() { return socket_; }
  const QStringList& received() const { return received_; }

 private:
  QStringList received_;
  QMetaObject::Connection connection_;
  QLocalSocket socket_;
};

// Messages in as many writes as given: each write holds the frames named.
struct WritesCase {
  const char* name;
  std::vector<std::string> messages;
  std::vector<std::size_t> writeEnds;  // where each write ends in the bytes
};

void PrintTo(const WritesCase& c, std::ostream* os) { *os << c.name; }

class SingleApplicationFrames : public ::testing::TestWithParam<WritesCase> {};

// However the frames come in, every message reaches the program once and in
// order, and each is acknowledged.
TEST_P(SingleApplicationFrames, EachMessageIsHandledAndAcknowledged) {
  const WritesCase& c = GetParam();
  std::string bytes;
  for (const std::string& message : c.messages) {
    bytes += platform::MessageFrameReader::Encode(message);
  }
  RawPeer peer;
  ASSERT_TRUE(peer.Connected());
  std::size_t from = 0;
  for (std::size_t end : c.writeEnds) {
    peer.Write(bytes.data() + from, end - from);
    from = end;
  }
  const auto count = static_cast<int>(c.messages.size());
  EXPECT_TRUE(ServeUntil(
      [&] { return peer.received().size() >= count && peer.socket().bytesAvailable() >= count; }));
  QStringList expected;
  for (const std::string& message : c.messages) expected << QString::fromStdString(message);
  EXPECT_EQ(peer.received(), expected);
  EXPECT_EQ(peer.socket().readAll(), QByteArray(count, 'A'));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SingleApplicationFrames,
    ::testing::Values(WritesCase{"TwoInOneWrite", {"I will exit.", "I will exit."}, {32}},
                      WritesCase{"ThreeInOneWrite", {"one", "二", ""}, {18}},
                      // The second frame's head comes with the first frame.
                      WritesCase{"SecondSplitAcrossWrites", {"first", "second"}, {11, 19}}),
    [](const ::testing::TestParamInfo<WritesCase>& param) { return param.param.name; });

// A frame longer than any message of ours is refused with its peer.
TEST(SingleApplication, AnOverlongFrameHangsUpOnItsPeer) {
  RawPeer peer;
  ASSERT_TRUE(peer.Connected());
  const std::string overlong =
      std::string("\x00\x10\x00\x01", 4) + platform::MessageFrameReader::Encode("x");
  peer.Write(overlong.data(), overlong.size());
  EXPECT_TRUE(
      ServeUntil([&] { return peer.socket().state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(peer.received().isEmpty());
}

// Byte by byte, frames give the same messages as in one piece.
TEST(MessageFrameReader, ByteByByteGivesTheSameMessages) {
  const std::string bytes = platform::MessageFrameReader::Encode("ab") +
                            platform::MessageFrameReader::Encode("") +
                            platform::MessageFrameReader::Encode("中文");
  platform::MessageFrameReader reader;
  std::vector<std::string> messages;
  std::string message;
  for (char byte : bytes) {
    reader.Append(&byte, 1);
    while (reader.Next(&message)) messages.push_back(message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"ab", "", "中文"}));
  EXPECT_EQ(reader.pending(), 0u);
  EXPECT_FALSE(reader.broken());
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
