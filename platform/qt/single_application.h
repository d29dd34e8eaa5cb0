// The application object of a program that runs once per user: the first
// process listens on a local socket, a later one finds it running and can
// hand it a text message.
#pragma once

#include <QApplication>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

namespace platform {

class MessageFrameReader;

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  // The identity comes from the program file and the user, so every copy of
  // one installed program shares it and other users' copies do not.
  SingleApplication(int& argc, char** argv);
  ~SingleApplication() override;

  // True when another process of this program holds the identity.
  bool isRunning() const { return !isPrimary_; }

  // Hands the message to the running process; false when it did not take it
  // within timeoutMs.
  bool sendMessage(const QString& message, int timeoutMs);

  QString serverName() const { return serverName_; }

  // Leaves the event loop for good; exec() returns returnCode. A nested loop
  // (a modal question) that the quit ends checks quitting() so it does not
  // open again.
  void quitForGood(int returnCode = 0);

  // True once this process's application object was asked to quit for good;
  // false without one.
  static bool quitting();

 signals:
  void messageReceived(const QString& message);

 private:
  void BecomePrimary();
  void ReadMessages(QLocalSocket* socket, MessageFrameReader& frames);

  QString serverName_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  bool isPrimary_ = false;
  bool quitting_ = false;
};

}  // namespace platform
