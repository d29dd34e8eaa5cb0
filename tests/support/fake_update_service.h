// A stand-in for the local update service: a TCP server on a free 127.0.0.1
// port (never the real service's) that speaks the update packages with a
// framing of its own, records every package it receives and answers from a
// script: a reply, a reply after a delay, silence, or raw bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ServicePackage {
  std::string command;
  std::string body;
  std::string raw;  // the whole package as received
};

struct ServiceAnswer {
  enum class Kind { Reply, Silence, Raw };
  Kind kind = Kind::Silence;
  std::string command;  // Reply: the reply's command and body
  std::string body;
  std::string raw;      // Raw: bytes sent as they are
  std::chrono::milliseconds delay{0};

  static ServiceAnswer Reply(std::string command, std::string body,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  static ServiceAnswer Silence();
  static ServiceAnswer Raw(std::string bytes);
};

// The package bytes for a command and body, framed by the fake's own code.
std::string FrameServicePackage(const std::string& command, const std::string& body);

// An UpdateMessage body. fileType: "installer", "delta" or "" (absent).
std::string UpdateReplyBody(int code, const std::string& fileType, const std::string& fileName,
                            const std::string& version = "");
// A ConfirmMessage body.
std::string ConfirmReplyBody(bool confirm);

// The standard answers: the update reply to an update request, the confirm
// reply to a confirmation.
ServiceAnswer UpdateReply(const std::string& body,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0));
ServiceAnswer ConfirmReply(const std::string& body,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));

class FakeUpdateService {
 public:
  FakeUpdateService();
  ~FakeUpdateService();
  FakeUpdateService(const FakeUpdateService&) = delete;
  FakeUpdateService& operator=(const FakeUpdateService&) = delete;

  std::uint16_t port() const;

  // The answer to every package with this command (replacing the last one).
  void SetAnswer(const std::string& requestCommand, ServiceAnswer answer);
  // An answer for the next package with this command only, before the standing one.
  void QueueAnswer(const std::string& requestCommand, ServiceAnswer answer);
  // Replies wait while this file does not exist ("" = never wait).
  void SetHoldFile(const std::string& path);
  // One line per package: the command and the message's ShortDebugString().
  void SetLogFile(const std::string& path);

  std::vector<ServicePackage> Received() const;
  bool WaitForPackages(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t connections() const;
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Sends bytes to every connected client at once.
  void SendToAll(const std::string& bytes);
  // Closes every client connection.
  void CloseConnections();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
