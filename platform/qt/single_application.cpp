#include "platform/qt/single_application.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <memory>
#include <string>

#include "platform/qt/message_frames.h"
#include "platform/sync/peer_user.h"

namespace platform {
namespace {

constexpr char kAck = 'A';

QString IdentityOf(const QString& programFile) {
  QByteArray seed = programFile.toUtf8();
  seed += '\0';
  seed += QByteArray::number(static_cast<qulonglong>(getuid()));
  seed += '\0';
  seed += qgetenv("TAVIX_SYNC_NAMESPACE");
  const QByteArray hash = QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex();
  return QStringLiteral("tavix-single-") + QString::fromLatin1(hash.left(24));
}

// The program draws with QPainter only: Qt's OpenGL integration would load
// the GL driver stack (tens of megabytes) for nothing. Qt reads this variable
// when the application object is made; a value the user set is kept.
int& WithoutOpenGLIntegration(int& argc) {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "none");
  return argc;
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(WithoutOpenGLIntegration(argc), argv),
      serverName_(IdentityOf(QCoreApplication::applicationFilePath())),
      lock_(std::make_unique<QLockFile>(QDir::temp().filePath(serverName_ + ".lock"))) {
  // A lock left by a process that died is taken over at once (Qt checks the
  // holder's pid); age alone never makes a lock stale.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) BecomePrimary();
}

SingleApplication::~SingleApplication() {
  if (server_) server_->close();
  if (isPrimary_) lock_->unlock();
}

void SingleApplication::quitForGood(int returnCode) {
  quitting_ = true;
  exit(returnCode);
}

bool SingleApplication::quitting() {
  const auto* self = qobject_cast<const SingleApplication*>(QCoreApplication::instance());
  return self != nullptr && self->quitting_;
}

void SingleApplication::BecomePrimary() {
  isPrimary_ = true;
  QLocalServer::removeServer(serverName_);  // a socket file left by a dead holder
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(serverName_)) return;
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      if (!sync::PeerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      auto frames = std::make_shared<MessageFrameReader>();
      connect(socket, &QLocalSocket::readyRead, this,
              [this, socket, frames] { ReadMessages(socket, *frames); });
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      ReadMessages(socket, *frames);
    }
  });
}

// Every whole message that came is handled and acknowledged, however many
// one read brought.
void SingleApplication::ReadMessages(QLocalSocket* socket, MessageFrameReader& frames) {
  const QByteArray bytes = socket->readAll();
  frames.Append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::string message;
  while (frames.Next(&message)) {
    socket->write(&kAck, 1);
    socket->flush();
    emit messageReceived(QString::fromStdString(message));
  }
  if (frames.broken()) socket->abort();
}

bool SingleApplication::sendMessage(const QString& message, int timeoutMs) {
  if (isPrimary_) return false;
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(serverName_);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;
  const std::string frame = MessageFrameReader::Encode(message.toStdString());
  socket.write(frame.data(), static_cast<qint64>(frame.size()));
  if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
  }
  char ack = 0;
  return socket.read(&ack, 1) == 1 && ack == kAck;
}

}  // namespace platform
