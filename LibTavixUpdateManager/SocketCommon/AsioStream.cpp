/*
 * Runs one TCP connection on an io_context. Connect posts async_connect to the I/O thread, and
 * OnConnect sets up the socket and moves the state to connected. It then starts one read loop
 * (ReadNext and OnReadSome feeding the PackageAssembler) and one write chain (PumpWrites and
 * OnWriteSome draining the mutex-guarded send queue). The atomic state is shared by all of them:
 * each completion handler returns once the stream is no longer connecting or connected. Close sets
 * the state to closed once and closes the socket on the I/O thread, while each pending handler
 * holds a shared_ptr that keeps the stream alive.
 */
#include "LibTavixUpdateManager/SocketCommon/AsioStream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <sstream>

#include "platform/log/logging.h"

namespace SocketNamespace {
namespace {

// Uses the endpoint's stream operator to give address and port for the log lines.
std::string Describe(const boost::asio::ip::tcp::endpoint& endpoint) {
  std::ostringstream text;
  text << endpoint;
  return text.str();
}

}  // namespace

// Wall-clock seconds, so setting the system clock back can put lastActivity in the future; the
// client's tick closes the stream in that case.
std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AsioStream::AsioStream(boost::asio::io_context& io) : AsioStreamInterface(io) {}

AsioStream::~AsioStream() = default;

void AsioStream::Connect(const boost::asio::ip::tcp::endpoint& endpoint) {
  m_lastActivity = NowSeconds();  // the idle check counts from the attempt
  // The previous state is taken atomically, so the posted task alone decides whether a socket left
  // over from an earlier, closed connection must be closed first.
  const auto previous = static_cast<StreamState>(m_state.exchange(kStreamConnecting));
  // The captured pointer keeps the stream alive until both the posted task and the connect handler
  // have run.
  auto self = boost::static_pointer_cast<AsioStream>(shared_from_this());
  boost::asio::post(m_io, [self, endpoint, previous] {
    // Only a stream that was closed before can still hold an open socket here; closing it lets
    // async_connect start on a fresh one.
    if (previous == kStreamClosed && self->m_socket.is_open()) {
      boost::system::error_code error;
      self->m_socket.close(error);
      if (error) TLOG(1) << "m_socket.close error:" << error.message();
    }
    self->m_remote = endpoint;
    try {
      self->m_socket.async_connect(endpoint, [self](const boost::system::error_code& error) {
        self->OnConnect(error);
      });
    } catch (const std::exception& exception) {
      // An exception from async_connect closes the stream with notify set, so the owner sees a
      // disconnect instead of a stream left connecting.
      const std::string what = exception.what();
      self->Close(what.empty() ? "async connect exception" : "aysnc connect exception " + what, true);
    }
  });
}

void AsioStream::OnConnect(const boost::system::error_code& error) {
  // If Close ran while the connect was pending, the state is already closed and this late handler
  // does nothing.
  if (state() != kStreamConnecting) return;
  if (error) {
    TLOG(1) << "error, OnConnect, " << error.message();
    Close("init asio socket failed, " + error.message(), true);
    return;
  }
  boost::system::error_code optionError;
  // no_delay turns off Nagle's algorithm, so small packages go out without waiting for more data.
  m_socket.set_option(boost::asio::ip::tcp::no_delay(true), optionError);
  if (optionError) {
    TLOG(1) << "error, OnConnect set no_delay option failed, " << optionError.message();
    Close("init asio socket failed: " + optionError.message(), true);
    return;
  }
  m_local = m_socket.local_endpoint(optionError);
  if (optionError) {
    TLOG(1) << "error, OnConnect get local endpoint failed, " << optionError.message();
    Close("init asio socket failed: " + optionError.message(), true);
    return;
  }
  if (!OnConnected()) {
    TLOG(3) << "error, OnConnected callback";
    Close("init asio socket failed: call OnConnected() failed", true);
    return;
  }
  TLOG(1) << "connection established: " << ", remote endpoint=" << Describe(m_remote)
          << ", local endpoint=" << Describe(m_local);
  // Close may run on another thread between the check at the top and here. If the state is no
  // longer connecting, no reads or writes start and no connected callback fires.
  std::int32_t expected = kStreamConnecting;
  if (!m_state.compare_exchange_strong(expected, kStreamConnected)) return;
  StartRead();
  StartWrite();
  NotifyConnected();
}

// Each connection starts with both timestamps at now, an empty assembler and an empty send queue;
// returning false makes OnConnect close the stream.
bool AsioStream::OnConnected() {
  const auto now = NowSeconds();
  m_lastActivity = now;
  m_connectTime = now;
  m_assembler.Reset();
  DropQueuedPackages();
  return true;
}

void AsioStream::DropQueuedPackages() {
  // The partial-write offset is reset together with the queue it points into.
  boost::lock_guard<boost::mutex> lock(m_queueMutex);
  m_writePosition = 0;
  m_sendQueue.clear();
  m_queuedBytes = 0;
}

void AsioStream::NotifyConnected() { FireConnected(); }

void AsioStream::AsyncSend(const PackagePtr& package) {
  // A closed stream refuses the package at once; a new or connecting stream takes it into the
  // queue.
  if (state() == kStreamClosed) {
    OnSendFailed(kSendFailedClosed, package);
    return;
  }
  bool queued = false;
  {
    boost::lock_guard<boost::mutex> lock(m_queueMutex);
    if (m_sendQueue.empty()) m_queuedBytes = 0;
    // Example: with a limit of 1000 and 900 bytes queued, a 100-byte package fits (1000 ≤ 1000),
    // while a 101-byte one goes to OnSendFailed with kSendFailedQueueFull.
    if (m_queuedBytes + package->size() <= m_queueLimit) {
      m_sendQueue.push_back(package);
      m_queuedBytes += package->size();
      queued = true;
    }
  }
  // The failure callback runs outside the lock; m_queueMutex is not recursive, so a callback that
  // calls AsyncSend again must not run while it is held.
  if (!queued) {
    OnSendFailed(kSendFailedQueueFull, package);
    return;
  }
  StartWrite();
}

void AsioStream::StartWrite() {
  // Posting moves the pump to the I/O thread: a send from any thread only queues, and only the I/O
  // thread writes to the socket.
  auto self = boost::static_pointer_cast<AsioStream>(shared_from_this());
  boost::asio::post(m_io, [self] {
    self->m_writeEnabled = true;
    self->PumpWrites();
  });
}

void AsioStream::PumpWrites() {
  // m_writing lets one write chain run at a time. The loop goes round again only when OnSending
  // refuses the front package, and then moves on to the next one.
  while (state() == kStreamConnected && m_writeEnabled) {
    if (m_writing.exchange(true)) return;
    PackagePtr front;
    {
      boost::lock_guard<boost::mutex> lock(m_queueMutex);
      if (!m_sendQueue.empty()) front = m_sendQueue.front();
    }
    if (!front) {
      m_writing = false;
      return;
    }
    // The front package stays at the front until OnWriteSome has seen all of its bytes; writing
    // resumes from m_writePosition.
    if (OnSending(front)) {
      auto self = boost::static_pointer_cast<AsioStream>(shared_from_this());
      boost::asio::async_write(
          m_socket, boost::asio::buffer(front->data() + m_writePosition, front->size() - m_writePosition),
          [self](const boost::system::error_code& error, std::size_t bytes) { self->OnWriteSome(error, bytes); });
      return;
    }
    {
      // A refused package is popped only if it is still the front, because Close may have cleared
      // the queue meanwhile. It gets neither OnSent nor OnSendFailed.
      boost::lock_guard<boost::mutex> lock(m_queueMutex);
      if (!m_sendQueue.empty() && m_sendQueue.front() == front) {
        m_sendQueue.pop_front();
        m_queuedBytes -= std::min<std::uint64_t>(m_queuedBytes, front->size());
      }
      m_writePosition = 0;
    }
    m_writing = false;
  }
}

void AsioStream::OnWriteSome(const boost::system::error_code& error, std::size_t bytes) {
  // Completions that arrive after a close are ignored, since OnClose has already cleared the queue
  // and m_writing.
  if (state() != kStreamConnected || !m_writeEnabled) return;
  if (error) {
    TLOG(3) << "error, OnWriteSome, " << error.message();
    Close(error.message(), true);
    return;
  }
  const auto now = NowSeconds();
  m_lastActivity = now;
  m_lastWrite = now;
  PackagePtr front;
  {
    boost::lock_guard<boost::mutex> lock(m_queueMutex);
    if (m_sendQueue.empty()) {
      m_writing = false;
      return;
    }
    front = m_sendQueue.front();
    // Example: a 1000-byte package completing as 600 and then 400 bytes resumes from offset 600;
    // at 1000 it is popped and passed to OnSent.
    m_writePosition += bytes;
    if (m_writePosition < front->size()) {
      auto self = boost::static_pointer_cast<AsioStream>(shared_from_this());
      boost::asio::async_write(
          m_socket, boost::asio::buffer(front->data() + m_writePosition, front->size() - m_writePosition),
          [self](const boost::system::error_code& e, std::size_t n) { self->OnWriteSome(e, n); });
      return;
    }
    m_sendQueue.pop_front();
    m_queuedBytes -= std::min<std::uint64_t>(m_queuedBytes, front->size());
    m_writePosition = 0;
  }
  // OnSent runs outside the lock. PumpWrites then starts the next queued package.
  OnSent(front);
  m_writing = false;
  PumpWrites();
}

void AsioStream::StartRead() {
  // OnClose clears this flag, so a read that completes after the close does not start another.
  m_readEnabled = true;
  ReadNext();
}

void AsioStream::ReadNext() {
  // Keeps one read outstanding; a call made while a read is pending does nothing.
  if (state() != kStreamConnected || m_reading.exchange(true)) return;
  auto self = boost::static_pointer_cast<AsioStream>(shared_from_this());
  auto done = [self](const boost::system::error_code& error, std::size_t bytes) {
    self->OnReadSome(error, bytes);
  };
  unsigned char* space = nullptr;
  std::size_t size = 0;
  // The assembler gives exactly the room left in the current head or package, so one read never
  // takes bytes of the next package.
  if (!m_assembler.NextSpace(&space, &size)) {
    m_reading = false;
    m_assembler.Reset();
    Close("no memory for the package", true);
    return;
  }
  m_socket.async_read_some(boost::asio::buffer(space, size), done);
}

void AsioStream::OnReadSome(const boost::system::error_code& error, std::size_t bytes) {
  // Cleared first so the ReadNext at the end can start the next read.
  m_reading = false;
  if (state() != kStreamConnected || !m_readEnabled) return;
  if (error) {
    // End of file means the peer closed the connection, so it is not logged as an error, but it
    // still closes the stream with notify set.
    if (error != boost::asio::error::eof) TLOG(3) << "error, OnReadSome, " << error.message();
    m_assembler.Reset();
    Close(error.message(), true);
    return;
  }
  const auto now = NowSeconds();
  m_lastActivity = now;
  m_lastRead = now;
  PackagePtr whole;
  if (!m_assembler.Received(bytes, &whole)) {
    m_assembler.Reset();
    Close("broken stream", true);
    return;
  }
  // At most one package completes per read, because a read never spans two.
  if (whole) OnReceived(whole);
  ReadNext();
}

void AsioStream::Close(const std::string& reason, bool notify) {
  // Across threads, only the call that actually moved the state to closed goes on.
  if (m_state.exchange(kStreamClosed) == kStreamClosed) return;
  // The socket belongs to the I/O thread; from elsewhere the close goes there.
  // In the destructor no operation is pending, so it closes in place.
  auto self = boost::static_pointer_cast<AsioStream>(weak_from_this().lock());
  if (self && !m_io.get_executor().running_in_this_thread()) {
    boost::asio::post(m_io, [self, reason, notify] { self->CloseOnIoThread(reason, notify); });
    return;
  }
  CloseOnIoThread(reason, notify);
}

void AsioStream::CloseOnIoThread(const std::string& reason, bool notify) {
  boost::system::error_code error;
  m_socket.close(error);
  // A stream whose remote endpoint was never set never tried to connect, so it closes without a
  // log line.
  if (m_remote != boost::asio::ip::tcp::endpoint()) {
    TLOG(1) << "Close" << ", remote endpoint=" << Describe(m_remote) << ", local endpoint=" << Describe(m_local)
            << ", reason=" << reason << ", " << error.message();
  }
  OnClose(reason, notify);
}

void AsioStream::OnClose(const std::string&, bool notify) {
  // With these cleared, completions still in flight return without touching the queue or the
  // assembler.
  m_writeEnabled = false;
  m_readEnabled = false;
  m_writing = false;
  m_assembler.Reset();
  DropQueuedPackages();
  // Stored before FireDisconnected so the subclass can skip the callback when the close asked for
  // no notification.
  m_closeNotify = notify;
  FireDisconnected();
}

}  // namespace SocketNamespace
