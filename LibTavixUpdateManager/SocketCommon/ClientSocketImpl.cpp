/*
 * Links one ClientStream at a time to a shared CallbackGate and drives it from a periodic tick.
 * ClientStream turns each AsioStream hook into the matching user callback, run through the gate.
 * ClientSocketImpl creates the stream in AsyncConnect and passes packages to it. On each tick it
 * closes an idle stream and reconnects one that is not connected. m_mutex guards the host, port
 * and stream pointer between the owner's thread and the timer.
 */
#include "LibTavixUpdateManager/SocketCommon/ClientSocketImpl.h"

#include "LibTavixUpdateManager/SocketCommon/EndPoint.h"
#include "platform/log/logging.h"

namespace SocketNamespace {

ClientStream::ClientStream(boost::asio::io_context& io, boost::shared_ptr<CallbackGate> gate)
    : AsioStream(io), m_gate(std::move(gate)) {}

ClientStream::~ClientStream() { Close("asio socket destructed", true); }

// With no sending callback set, every package is sent; a callback that returns false makes the
// stream drop the package unsent.
bool ClientStream::OnSending(const PackagePtr& package) {
  bool send = true;
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.sending) send = callbacks.sending(package);
  });
  return send;
}

void ClientStream::OnSent(const PackagePtr& package) {
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.sent) callbacks.sent(package);
  });
}

void ClientStream::OnSendFailed(int reason, const PackagePtr& package) {
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.sendFailed) callbacks.sendFailed(reason, package);
  });
}

void ClientStream::OnReceived(const PackagePtr& package) {
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.received) callbacks.received(package);
  });
}

void ClientStream::FireConnected() {
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.connected) callbacks.connected();
  });
}

void ClientStream::FireDisconnected() {
  // A close with notify false, as from Disconnect or the idle check, gives no disconnected
  // callback.
  if (!m_closeNotify) return;
  m_gate->Run([&](SocketCallbacks& callbacks) {
    if (callbacks.disconnected) callbacks.disconnected();
  });
}

ClientSocketImpl::ClientSocketImpl() : m_gate(boost::make_shared<CallbackGate>()) {
  GlobalIoThreads();
  SetTickHandler([this] { OnTick(); });
  StartTimer();
}

// First the stream is closed, then the timer is stopped so no tick can reconnect. Closing the gate
// then waits for a running callback and blocks all later ones, and only after that is the stream
// released.
ClientSocketImpl::~ClientSocketImpl() {
  if (auto stream = Stream()) stream->Close("ClientSocketImpl::~ClientSocketImpl", true);
  StopTimer();
  m_gate->Close();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stream.reset();
}

void ClientSocketImpl::ApplyTimerPeriod() {
  // Example: timerSeconds 5 gives a period of 5000 ms.
  SetPeriod(std::chrono::milliseconds(m_options.timerSeconds * 1000));
}

boost::shared_ptr<ClientStream> ClientSocketImpl::Stream() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stream;
}

bool ClientSocketImpl::AsyncConnect(const std::string& host, std::uint16_t port) {
  boost::shared_ptr<ClientStream> stream;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A different host or port drops the current stream so a new one is made; the same pair keeps
    // the stream, which is what the tick's reconnect reuses.
    if (host != m_host || port != m_port) m_stream.reset();
    m_host = host;
    m_port = port;
    stream = m_stream;
  }
  // ResolveAddress blocks the calling thread until the lookup ends.
  boost::asio::ip::tcp::endpoint endpoint;
  // An unresolved host would leave the empty endpoint, which is this machine.
  if (!ResolveAddress(GlobalIoThreads().io(), host, std::to_string(port), &endpoint)) return false;
  // A stream is made only after the host resolves. After a failed resolve for a new host there is
  // no stream, so the tick has nothing to reconnect.
  if (!stream) {
    try {
      stream = boost::make_shared<ClientStream>(GlobalIoThreads().io(), m_gate);
    } catch (const std::bad_alloc&) {
      TLOG(3) << "error, new ClientStream failed";
      return false;
    }
    // The queue limit and the timer period are applied only when a stream is created.
    stream->SetQueueLimit(m_options.maxSendQueueBytes);
    ApplyTimerPeriod();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream = stream;
  }
  stream->Connect(endpoint);
  return true;
}

void ClientSocketImpl::Disconnect() {
  if (auto stream = Stream()) stream->Close("client disconnect", false);
}

bool ClientSocketImpl::AsyncSendRawData(const void* bytes, std::size_t length) {
  // Checked before copying, so an oversized buffer is never allocated; Append can still fail if
  // memory runs out.
  if (length > kMaxPackageSize) {
    TLOG(3) << "error, package size more than max buffer size=" << kMaxPackageSize;
    return false;
  }
  auto package = boost::make_shared<PackageBuffer>();
  if (!package->Append(bytes, length)) return false;
  return AsyncSendSocketBuffer(package);
}

bool ClientSocketImpl::AsyncSendSocketBuffer(const PackagePtr& package) {
  if (!package) return false;
  if (package->size() > kMaxPackageSize) {
    TLOG(3) << "error, package size more than max buffer size=" << kMaxPackageSize;
    return false;
  }
  auto stream = Stream();
  // True means only that the package was handed over; a closed stream or a full queue is reported
  // later through the sendFailed callback.
  if (!stream) return false;
  stream->AsyncSend(package);
  return true;
}

void ClientSocketImpl::OnTick() {
  auto stream = Stream();
  if (m_options.keepAliveSeconds != 0 && stream) {
    // Example: with keepAliveSeconds 60, a last activity 61 s ago closes the stream and one
    // exactly 60 s ago does not. A negative idle time means the clock went back, and that closes
    // too.
    const std::int64_t idle = NowSeconds() - stream->lastActivity();
    bool timedOut = false;
    if (idle < 0) {
      stream->Close("last read or write data ticks more than now time ticks", false);
      timedOut = true;
    } else if (idle > static_cast<std::int64_t>(m_options.keepAliveSeconds)) {
      stream->Close("keep alive timeout", false);
      timedOut = true;
    }
    // Both closes pass notify false, so the timeout callback takes the place of the disconnected
    // one.
    if (timedOut) {
      m_gate->Run([](SocketCallbacks& callbacks) {
        if (callbacks.timeout) callbacks.timeout();
      });
    }
  }
  // Runs whenever a stream exists and is not connected, including straight after the time-out
  // close above. It reuses the stored host and port, copied under the lock.
  if (m_options.autoConnect && stream && stream->state() != kStreamConnected) {
    TLOG(1) << "AUTO CONNECT";
    std::string host;
    std::uint16_t port = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      host = m_host;
      port = m_port;
    }
    AsyncConnect(host, port);
  }
}

// Each setter replaces its callback under the gate's lock, so a callback is never swapped while it
// runs; once the gate is closed the setter does nothing.
#define TAVIX_SOCKET_SETTER(Name, member, Type)                                        \
  void ClientSocketImpl::Name(Type callback) {                                          \
    m_gate->Run([&](SocketCallbacks& callbacks) { callbacks.member = std::move(callback); }); \
  }
TAVIX_SOCKET_SETTER(SetOnConnected, connected, boost::function<void()>)
TAVIX_SOCKET_SETTER(SetOnDisconnected, disconnected, boost::function<void()>)
TAVIX_SOCKET_SETTER(SetOnSending, sending, boost::function<bool(const PackagePtr&)>)
TAVIX_SOCKET_SETTER(SetOnSent, sent, boost::function<void(const PackagePtr&)>)
TAVIX_SOCKET_SETTER(SetOnSendFailed, sendFailed, boost::function<void(int, const PackagePtr&)>)
TAVIX_SOCKET_SETTER(SetOnReceived, received, boost::function<void(const PackagePtr&)>)
TAVIX_SOCKET_SETTER(SetOnTimeout, timeout, boost::function<void()>)
#undef TAVIX_SOCKET_SETTER

}  // namespace SocketNamespace
