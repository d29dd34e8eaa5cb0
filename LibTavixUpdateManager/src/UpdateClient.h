// The update client over the socket library.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "LibTavixUpdateManager/src/UpdateClientImp.h"

namespace SocketNamespace {
class ClientSocket;
}

class TAVIX_UPDATE_EXPORT UpdateClient : public UpdateClientImp {
 public:
  // The limits of the connection, the update request and the confirmation.
  explicit UpdateClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(1),
                        std::chrono::milliseconds requestTimeout = std::chrono::seconds(100),
                        std::chrono::milliseconds confirmTimeout = std::chrono::seconds(10));
  ~UpdateClient() override;

  // True when connected within the connect time; never retried.
  bool Connect(const std::string& appKey, const std::string& host, int port) override;
  // Closes a connected connection; always false.
  bool Disconnect() override;
  void Send(const char* data, std::size_t length, const std::string& command) override;

  // 0 not connected yet, 1 connected, 2 disconnected.
  int connectionState() const { return m_connectionState.load(); }

 private:
  std::atomic<int> m_connectionState{0};
  ResponseEvent m_connectEvent;
  const std::chrono::milliseconds m_connectTimeout;
  std::unique_ptr<SocketNamespace::ClientSocket> m_socket;  // goes first in the destructor
};
