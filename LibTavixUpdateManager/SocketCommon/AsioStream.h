// A stream that sends queued packages whole and cuts the received bytes into
// packages (PackageAssembler). All socket work runs on the I/O
// thread; Close and the sends may come from any thread.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <deque>

#include "LibTavixUpdateManager/SocketCommon/AsioStreamInterface.h"
#include "LibTavixUpdateManager/SocketCommon/BufBuilder.h"
#include "LibTavixUpdateManager/SocketCommon/Package.h"

namespace SocketNamespace {

enum SendFailReason { kSendFailedClosed = 1, kSendFailedQueueFull = 2 };

// Seconds since 1970, the unit of the idle check.
std::int64_t NowSeconds();

class AsioStream : public AsioStreamInterface {
 public:
  explicit AsioStream(boost::asio::io_context& io);
  ~AsioStream() override;

  void SetQueueLimit(std::uint64_t bytes) { m_queueLimit = bytes; }
  // Starts connecting to the endpoint (on the I/O thread).
  void Connect(const boost::asio::ip::tcp::endpoint& endpoint);
  // Queues a whole package; a closed stream or a full queue reports it to
  // OnSendFailed instead.
  void AsyncSend(const PackagePtr& package);
  // Closes once; later calls do nothing. Any thread.
  void Close(const std::string& reason, bool notify);

  void StartRead() override;
  void StartWrite() override;
  void NotifyConnected() override;
  bool OnConnected() override;
  void OnClose(const std::string& reason, bool notify) override;
  void OnReadSome(const boost::system::error_code& error, std::size_t bytes) override;
  void OnWriteSome(const boost::system::error_code& error, std::size_t bytes) override;

 protected:
  virtual bool OnSending(const PackagePtr& package) = 0;
  virtual void OnSent(const PackagePtr& package) = 0;
  virtual void OnSendFailed(int reason, const PackagePtr& package) = 0;
  virtual void OnReceived(const PackagePtr& package) = 0;
  virtual void FireConnected() = 0;
  virtual void FireDisconnected() = 0;

  bool m_closeNotify = false;

 private:
  void OnConnect(const boost::system::error_code& error);
  void CloseOnIoThread(const std::string& reason, bool notify);
  void PumpWrites();
  void ReadNext();
  // Without callbacks: the packages were never sent.
  void DropQueuedPackages();

  boost::mutex m_queueMutex;
  std::deque<PackagePtr> m_sendQueue;
  std::uint64_t m_queuedBytes = 0;
  std::uint64_t m_queueLimit = kMaxPackageSize;
  std::size_t m_writePosition = 0;
  std::atomic<bool> m_writing{false};
  std::atomic<bool> m_reading{false};
  bool m_writeEnabled = false;
  bool m_readEnabled = false;

  PackageAssembler m_assembler;
};

}  // namespace SocketNamespace
