/*
 * Connects the update conversation to the service over a client socket and carries its packages.
 * Connect sets the socket's options, installs its callbacks and then waits for the first connect
 * or disconnect event. Send frames one command and body into a package, and each received package
 * is handed to HandlePackage in the base class. Connect must run before Send and the exchanges,
 * because the callback that delivers replies is only installed there. The connection state and the
 * connect event are shared between the socket's callbacks and the waiting caller.
 */
#include "LibTavixUpdateManager/src/UpdateClient.h"

#include "LibTavixUpdateManager/SocketCommon/ClientSocketImpl.h"
#include "LibTavixUpdateManager/SocketCommon/Package.h"
#include "platform/log/logging.h"

using SocketNamespace::PackagePtr;

UpdateClient::UpdateClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds requestTimeout,
                           std::chrono::milliseconds confirmTimeout)
    : UpdateClientImp(requestTimeout, confirmTimeout),
      m_connectTimeout(connectTimeout),
      m_socket(std::make_unique<SocketNamespace::ClientSocket>()) {}

UpdateClient::~UpdateClient() {
  // The socket first: its callbacks use this object.
  m_socket.reset();
}

bool UpdateClient::Connect(const std::string& appKey, const std::string& host, int port) {
  // Ports outside 1..65535 are refused before the cast to uint16_t below, which would otherwise
  // wrap, e.g. 65536 to 0.
  if (host.empty() || port <= 0 || port > 0xFFFF) return false;
  m_appKey = appKey;
  auto& socket = *m_socket;
  socket->options().maxSendQueueBytes = 0x10000000;
  socket->options().autoConnect = false;
  socket->options().keepAliveSeconds = 0;
  socket->options().timerSeconds = 30;
  socket->ApplyTimerPeriod();

  socket->SetOnConnected([this] {
    m_connectionState = 1;
    m_connectEvent.Notify();
  });
  socket->SetOnDisconnected([this] {
    m_connectionState = 2;
    m_connectEvent.Notify();  // a refused connection need not wait out the limit
  });
  socket->SetOnTimeout([] { TLOG(2) << "UpdateClient::OnTimeout" << " >> " << "Update client timeout."; });
  socket->SetOnSending([](const PackagePtr&) {
    TLOG(1) << "UpdateClient::OnSending" << " >> " << "Message Sending.";
    return true;
  });
  socket->SetOnSendFailed([](int, const PackagePtr&) {
    TLOG(3) << "UpdateClient::OnSendFailed" << " >> " << "Message Sent Failed.";
  });
  socket->SetOnSent([](const PackagePtr&) { TLOG(1) << "UpdateClient::OnSent" << " >> " << "Message Sent."; });
  socket->SetOnReceived([this](const PackagePtr& package) {
    TLOG(1) << "Received socket data";
    HandlePackage(package->data(), package->size());
  });

  // Reset before AsyncConnect, so a notification left from an earlier connection cannot end this
  // wait early.
  m_connectEvent.Reset();
  if (!socket->AsyncConnect(host, static_cast<std::uint16_t>(port))) return false;
  const auto deadline = std::chrono::steady_clock::now() + m_connectTimeout;
  // The state is re-checked after each wake, and each wait lasts only for what is left of
  // m_connectTimeout, so several wakes never stretch the total past the limit.
  while (m_connectionState == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !m_connectEvent.Wait(left)) break;
  }
  return m_connectionState == 1;
}

bool UpdateClient::Disconnect() {
  if (m_connectionState == 1) (*m_socket)->Disconnect();
  return false;
}

void UpdateClient::Send(const char* data, std::size_t length, const std::string& command) {
  auto package = boost::make_shared<SocketNamespace::PackageBuffer>();
  // A package that BuildPackage refuses is dropped after a log line, so the exchange that sent it
  // gets no reply and waits until its timeout.
  if (!SocketNamespace::BuildPackage(command, data, length, package.get())) {
    TLOG(3) << "UpdateClient::Send" << " >> " << "Package too large.";
    return;
  }
  (*m_socket)->AsyncSendSocketBuffer(package);
}
