// One TCP connection of the socket library, as the stream classes see it.
// Every pending operation holds the stream alive (enable_shared_from_this).
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace SocketNamespace {

// States go New, Connecting, Connected, Closed, and Connect can take a closed stream back to
// Connecting. The value sits in an atomic int32, so any thread can exchange it.
enum StreamState : std::int32_t { kStreamNew = 0, kStreamConnecting = 1, kStreamConnected = 2, kStreamClosed = 3 };

// Owns the socket, the endpoints and the timestamps that a derived stream updates from its
// handlers. The pure virtual hooks are the steps of connecting, reading, writing and closing.
class AsioStreamInterface : public boost::enable_shared_from_this<AsioStreamInterface> {
 public:
  explicit AsioStreamInterface(boost::asio::io_context& io) : m_io(io), m_socket(io) {}
  virtual ~AsioStreamInterface() = default;
  AsioStreamInterface(const AsioStreamInterface&) = delete;
  AsioStreamInterface& operator=(const AsioStreamInterface&) = delete;

  virtual void StartRead() = 0;
  virtual void StartWrite() = 0;
  virtual void NotifyConnected() = 0;
  virtual bool OnConnected() = 0;
  virtual void OnClose(const std::string& reason, bool notify) = 0;
  virtual void OnReadSome(const boost::system::error_code& error, std::size_t bytes) = 0;
  virtual void OnWriteSome(const boost::system::error_code& error, std::size_t bytes) = 0;

  StreamState state() const { return static_cast<StreamState>(m_state.load()); }
  // NowSeconds of the last connect attempt, read or write, and 0 before any of them; the idle
  // check reads it on the timer thread.
  std::int64_t lastActivity() const { return m_lastActivity.load(); }

 protected:
  boost::asio::io_context& m_io;
  boost::asio::ip::tcp::socket m_socket;
  boost::asio::ip::tcp::endpoint m_remote;
  boost::asio::ip::tcp::endpoint m_local;
  std::atomic<std::int32_t> m_state{kStreamNew};
  std::atomic<std::int64_t> m_lastActivity{0};
  std::atomic<std::int64_t> m_lastRead{0};
  std::atomic<std::int64_t> m_lastWrite{0};
  std::atomic<std::int64_t> m_connectTime{0};
};

}  // namespace SocketNamespace
