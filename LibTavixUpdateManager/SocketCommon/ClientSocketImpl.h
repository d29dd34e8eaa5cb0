// The update library's asynchronous TCP client: one connection, packages
// queued whole for sending and delivered whole on receipt, seven callbacks.
//
// Callbacks never run after the socket is destroyed: the destructor detaches
// them and waits for one that is running on another thread.
#pragma once

#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>

#include "LibTavixUpdateManager/SocketCommon/AsioStream.h"
#include "LibTavixUpdateManager/SocketCommon/ThreadGroup.h"
#include "tavix_update_export.h"

namespace SocketNamespace {

struct SocketOptions {
  std::uint64_t maxSendQueueBytes = 0x20000000;
  bool autoConnect = true;
  std::uint32_t keepAliveSeconds = 60;  // 0 = no idle time-out
  std::uint64_t timerSeconds = 5;
};

struct SocketCallbacks {
  boost::function<void()> connected;
  boost::function<void()> disconnected;
  boost::function<bool(const PackagePtr&)> sending;
  boost::function<void(const PackagePtr&)> sent;
  boost::function<void(int, const PackagePtr&)> sendFailed;
  boost::function<void(const PackagePtr&)> received;
  boost::function<void()> timeout;
};

// The callbacks, shared by a socket and its streams; closed by the socket's
// destructor. A callback runs under the gate's lock, so closing waits for it.
class CallbackGate {
 public:
  template <class Call>
  void Run(Call&& call) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (open_) call(callbacks_);
  }
  void Close() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    open_ = false;
    callbacks_ = SocketCallbacks();
  }

 private:
  std::recursive_mutex mutex_;
  bool open_ = true;
  SocketCallbacks callbacks_;
};

class ClientStream : public AsioStream {
 public:
  ClientStream(boost::asio::io_context& io, boost::shared_ptr<CallbackGate> gate);
  ~ClientStream() override;

 protected:
  bool OnSending(const PackagePtr& package) override;
  void OnSent(const PackagePtr& package) override;
  void OnSendFailed(int reason, const PackagePtr& package) override;
  void OnReceived(const PackagePtr& package) override;
  void FireConnected() override;
  void FireDisconnected() override;

 private:
  boost::shared_ptr<CallbackGate> m_gate;
};

class TAVIX_UPDATE_EXPORT ClientSocketImpl : public IntervalTimer {
 public:
  ClientSocketImpl();
  ~ClientSocketImpl() override;

  SocketOptions& options() { return m_options; }
  // Uses options().timerSeconds from now on.
  void ApplyTimerPeriod();

  // Resolves and starts connecting; false when the host does not resolve
  // (nothing is connected then). The connection completes on the I/O thread.
  bool AsyncConnect(const std::string& host, std::uint16_t port);
  // Closes without the disconnected callback.
  void Disconnect();
  // Copies a finished package and queues it; false without a stream or for a
  // package above 64 MiB.
  bool AsyncSendRawData(const void* bytes, std::size_t length);
  bool AsyncSendSocketBuffer(const PackagePtr& package);

  void SetOnConnected(boost::function<void()> callback);
  void SetOnDisconnected(boost::function<void()> callback);
  void SetOnSending(boost::function<bool(const PackagePtr&)> callback);
  void SetOnSent(boost::function<void(const PackagePtr&)> callback);
  void SetOnSendFailed(boost::function<void(int, const PackagePtr&)> callback);
  void SetOnReceived(boost::function<void(const PackagePtr&)> callback);
  void SetOnTimeout(boost::function<void()> callback);

 private:
  void OnTick();
  boost::shared_ptr<ClientStream> Stream();

  std::mutex m_mutex;  // host, port and stream: the owner's thread and the timer's
  std::string m_host;
  std::uint16_t m_port = 0;
  boost::shared_ptr<ClientStream> m_stream;
  boost::shared_ptr<CallbackGate> m_gate;
  SocketOptions m_options;
};

// The owner's handle.
class TAVIX_UPDATE_EXPORT ClientSocket {
 public:
  ClientSocket() : m_impl(boost::make_shared<ClientSocketImpl>()) {}
  ClientSocketImpl* operator->() { return m_impl.get(); }

 private:
  boost::shared_ptr<ClientSocketImpl> m_impl;
};

}  // namespace SocketNamespace
