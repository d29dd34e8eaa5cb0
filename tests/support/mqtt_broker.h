// A real mosquitto for the MQTT tests, set up as a board's broker is: TLS
// only, a client certificate required, a password per participant and the
// project's ACL. Certificates are made with openssl when the broker is made;
// the broker listens on 127.0.0.1 at a free port, keeps that port across
// restarts and is stopped by its pid.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

class MqttBroker {
 public:
  enum class ServerCertificate {
    kForLoopback,  // made out to IP 127.0.0.1
    kWrongName,    // same authority, made out to another host
  };

  // users: participant id -> password.
  explicit MqttBroker(const std::map<std::string, std::string>& users,
                      ServerCertificate certificate = ServerCertificate::kForLoopback);
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  // True once the broker accepts connections.
  bool running() const { return process_ != nullptr; }
  int port() const { return port_; }
  std::string uri() const;  // "ssl://127.0.0.1:<port>"

  bool Stop();
  bool Restart();  // same port, same files
  void Pause();    // SIGSTOP: the socket stays open, nothing answers
  void Resume();

  // Trust store, client certificate and key of the participants.
  std::string caFile() const { return folder_.path() + "/ca.crt"; }
  std::string clientCertificate() const { return folder_.path() + "/client.crt"; }
  std::string clientKey() const { return folder_.path() + "/client.key"; }
  // An authority the broker's certificate is not signed by.
  std::string otherCaFile() const { return folder_.path() + "/other-ca.crt"; }

  // What the broker logged so far.
  std::string Log() const;
  // Waits until the broker's log holds text.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  bool MakeCertificates(ServerCertificate certificate);
  bool MakePasswordFile(const std::map<std::string, std::string>& users);
  void WriteConfig();
  bool StartOnPort();

  TempFolder folder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// One broker per test program, with the participants the tests use. Made on
// first use, stopped when the program ends.
MqttBroker& SharedMqttBroker();
// The passwords of SharedMqttBroker's participants.
std::string TestPassword(const std::string& participant);

}  // namespace testsupport
