/*
 * A loopback TCP server, on a port the system picks and run on one Boost.Asio thread, reads framed
 * packages from any number of clients, records each and answers it from per-command queues or
 * standing answers. Tests set answers, a hold file and a log file, and read what was received,
 * under one mutex shared with the I/O thread. A condition variable wakes WaitForPackages and
 * WaitForConnections on each change. Delayed or held answers wait on detached threads and hand the
 * write back to the I/O thread. Destruction stops those threads, closes every socket and joins the
 * I/O thread.
 */
#include "tests/support/fake_update_service.h"

#include <boost/asio.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ServerClient.pb.h"
#include "tests/support/child_process.h"

namespace testsupport {
namespace {

using boost::asio::ip::tcp;
namespace app = tavixupdate::server::app;

constexpr char kUpdateRequest[] = "69ABCA45-A222-4179-BF79-B24FE175E8D9";
constexpr char kUpdateReply[] = "4D22ED11-41A4-41E5-9D11-8858F3D8F319";
constexpr char kConfirm[] = "1E8FA1BA-CFEC-46A3-BAB8-88262F45E51F";
constexpr char kConfirmReply[] = "A6831E79124748178DD7D2D8645CDF9B";

// For the two known request commands the body is parsed as its protobuf message for the log; any
// other body is shown by its size only.
std::string Describe(const std::string& command, const std::string& body) {
  if (command == kUpdateRequest) {
    app::RequestMessage message;
    message.ParsePartialFromString(body);
    return message.ShortDebugString();
  }
  if (command == kConfirm) {
    app::ConfirmMessage message;
    message.ParsePartialFromString(body);
    return message.ShortDebugString();
  }
  return "(" + std::to_string(body.size()) + " bytes)";
}

}  // namespace

ServiceAnswer ServiceAnswer::Reply(std::string command, std::string body, std::chrono::milliseconds delay) {
  ServiceAnswer answer;
  answer.kind = Kind::Reply;
  answer.command = std::move(command);
  answer.body = std::move(body);
  answer.delay = delay;
  return answer;
}

ServiceAnswer ServiceAnswer::Silence() { return ServiceAnswer(); }

ServiceAnswer ServiceAnswer::Raw(std::string bytes) {
  ServiceAnswer answer;
  answer.kind = Kind::Raw;
  answer.raw = std::move(bytes);
  return answer;
}

// Layout: one lead byte, the payload length (command plus body) as four big-endian bytes, two zero
// bytes, the command's length, the low byte of the body's length, the command, the body, one
// closing byte. A 36-byte command with a 10-byte body gives payload 46 and 56 bytes in all.
std::string FrameServicePackage(const std::string& command, const std::string& body) {
  const std::uint32_t payload = static_cast<std::uint32_t>(command.size() + body.size());
  std::string package;
  package += static_cast<char>(0xAD);
  for (int shift = 24; shift >= 0; shift -= 8) package += static_cast<char>((payload >> shift) & 0xFF);
  package += '\0';
  package += '\0';
  package += static_cast<char>(command.size());
  package += static_cast<char>(body.size() & 0xFF);
  package += command;
  package += body;
  package += static_cast<char>(0xDA);
  return package;
}

std::string UpdateReplyBody(int code, const std::string& fileType, const std::string& fileName,
                            const std::string& version) {
  app::UpdateMessage message;
  // code is cast straight to the enum; a fileType other than "installer" or "delta", an empty name
  // and an empty version leave those fields unset.
  message.set_updatecode(static_cast<app::UpdateMessage::UPDATECODE>(code));
  if (fileType == "installer") message.set_updatefiletype(app::UpdateMessage::INSTALLER);
  if (fileType == "delta") message.set_updatefiletype(app::UpdateMessage::DELTA);
  if (!fileName.empty()) message.set_updatefilename(fileName);
  if (!version.empty()) message.set_updateversion(version);
  std::string body;
  message.SerializePartialToString(&body);
  return body;
}

std::string ConfirmReplyBody(bool confirm) {
  app::ConfirmMessage message;
  message.set_updateconfirm(confirm);
  message.set_appkey("service");
  std::string body;
  message.SerializePartialToString(&body);
  return body;
}

ServiceAnswer UpdateReply(const std::string& body, std::chrono::milliseconds delay) {
  return ServiceAnswer::Reply(kUpdateReply, body, delay);
}

ServiceAnswer ConfirmReply(const std::string& body, std::chrono::milliseconds delay) {
  return ServiceAnswer::Reply(kConfirmReply, body, delay);
}

class FakeUpdateService::Impl {
 public:
  // Port 0 lets the system pick a free port; the first accept is armed before the thread starts
  // running io_.
  Impl() : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Impl() {
    // stopping_ is set first so delay threads give up; the closes run on the I/O thread, which
    // uses the acceptor and sockets, and io_.stop ends run so that join returns.
    stopping_ = true;
    boost::asio::post(io_, [this] {
      boost::system::error_code error;
      acceptor_.close(error);
      for (auto& connection : connections_) connection->close(error);
      io_.stop();
    });
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void Accept() {
    auto socket = std::make_shared<tcp::socket>(io_);
    // The handler holds the socket's shared_ptr until the accept completes; an error, such as the
    // acceptor being closed, ends the chain of accepts.
    acceptor_.async_accept(*socket, [this, socket](const boost::system::error_code& error) {
      if (error) return;
      // no_delay sends each small answer at once instead of holding it back.
      socket->set_option(tcp::no_delay(true));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.insert(socket);
      }
      changed_.notify_all();
      // Each connection gets its own read chain before the next accept is armed.
      ReadHead(socket, std::make_shared<std::string>());
      Accept();
    });
  }

  void ReadHead(const std::shared_ptr<tcp::socket>& socket, const std::shared_ptr<std::string>&) {
    auto head = std::make_shared<std::array<unsigned char, 9>>();
    // The 9-byte head holds the payload length in bytes 1 to 4 and the command's length in byte 7.
    boost::asio::async_read(*socket, boost::asio::buffer(*head),
                            [this, socket, head](const boost::system::error_code& error, std::size_t) {
                              // A read error drops the socket from connections_, which wakes
                              // WaitForConnections.
                              if (error) return Drop(socket);
                              const std::uint32_t payload = (std::uint32_t((*head)[1]) << 24) |
                                                            (std::uint32_t((*head)[2]) << 16) |
                                                            (std::uint32_t((*head)[3]) << 8) | (*head)[4];
                              // payload + 1 takes in the closing byte as well.
                              auto rest = std::make_shared<std::string>(payload + 1, '\0');
                              boost::asio::async_read(
                                  *socket, boost::asio::buffer(&(*rest)[0], rest->size()),
                                  [this, socket, head, rest](const boost::system::error_code& e, std::size_t) {
                                    if (e) return Drop(socket);
                                    std::string raw(head->begin(), head->end());
                                    raw += *rest;
                                    const std::size_t commandLength = (*head)[7];
                                    // The command is at most commandLength bytes, and the body is
                                    // what lies between it and the closing byte: a 47-byte rest
                                    // with commandLength 36 gives a 36-byte command and a 10-byte
                                    // body.
                                    ServicePackage package;
                                    package.raw = raw;
                                    package.command = rest->substr(0, std::min(commandLength, rest->size() - 1));
                                    package.body = rest->substr(package.command.size(),
                                                                rest->size() - 1 - package.command.size());
                                    Record(package);
                                    Answer(socket, package.command);
                                    // The next head is read only after the answer has been started
                                    // or handed off, so packages on one connection are handled in
                                    // order.
                                    ReadHead(socket, nullptr);
                                  });
                            });
  }

  void Drop(const std::shared_ptr<tcp::socket>& socket) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.erase(socket);
    }
    changed_.notify_all();
  }

  void Record(const ServicePackage& package) {
    std::string logFile;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(package);
      // The log file's name is copied under the lock, and the file is written outside it.
      logFile = logFile_;
    }
    if (!logFile.empty()) {
      std::ofstream(logFile, std::ios::app) << package.command << " " << Describe(package.command, package.body)
                                            << std::endl;
    }
    changed_.notify_all();
  }

  void Answer(const std::shared_ptr<tcp::socket>& socket, const std::string& command) {
    ServiceAnswer answer;
    std::string hold;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A queued answer is used once and comes before the standing one; with neither, answer stays
      // default-constructed, the same as Silence(). Indexing queued_ adds an empty queue for a new
      // command.
      auto& queued = queued_[command];
      if (!queued.empty()) {
        answer = queued.front();
        queued.pop_front();
      } else if (standing_.count(command)) {
        answer = standing_[command];
      }
      hold = holdFile_;
    }
    if (answer.kind == ServiceAnswer::Kind::Silence) return;
    const std::string bytes = answer.kind == ServiceAnswer::Kind::Raw
                                  ? answer.raw
                                  : FrameServicePackage(answer.command, answer.body);
    // Without delay or hold, the write starts here, already on the I/O thread.
    if (answer.delay.count() == 0 && hold.empty()) {
      Write(socket, bytes);
      return;
    }
    // Delays and holds wait on a thread of their own so the reading goes on.
    std::thread([this, socket, bytes, delay = answer.delay, hold] {
      const auto until = std::chrono::steady_clock::now() + delay;
      // Polls every 5 ms until the delay has passed and, when a hold file is set, until that file
      // exists; stopping_ ends the wait with nothing sent.
      while (!stopping_ && (std::chrono::steady_clock::now() < until ||
                            (!hold.empty() && !std::filesystem::exists(hold)))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (stopping_) return;
      // The write is posted back so socket operations stay on the I/O thread.
      boost::asio::post(io_, [this, socket, bytes] { Write(socket, bytes); });
    }).detach();
  }

  // On the I/O thread.
  static void Write(const std::shared_ptr<tcp::socket>& socket, std::string bytes) {
    // The bytes live in a shared_ptr kept by the completion handler until the write ends; write
    // errors are ignored.
    auto held = std::make_shared<std::string>(std::move(bytes));
    boost::asio::async_write(*socket, boost::asio::buffer(*held),
                             [held](const boost::system::error_code&, std::size_t) {});
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  // Atomic because detached delay threads read it without the mutex.
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::set<std::shared_ptr<tcp::socket>> connections_;
  std::vector<ServicePackage> received_;
  std::map<std::string, ServiceAnswer> standing_;
  std::map<std::string, std::deque<ServiceAnswer>> queued_;
  std::string holdFile_;
  std::string logFile_;
};

FakeUpdateService::FakeUpdateService() : impl_(std::make_unique<Impl>()) {}

FakeUpdateService::~FakeUpdateService() = default;

std::uint16_t FakeUpdateService::port() const { return impl_->port(); }

void FakeUpdateService::SetAnswer(const std::string& requestCommand, ServiceAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->standing_[requestCommand] = std::move(answer);
}

void FakeUpdateService::QueueAnswer(const std::string& requestCommand, ServiceAnswer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->queued_[requestCommand].push_back(std::move(answer));
}

void FakeUpdateService::SetHoldFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->holdFile_ = path;
}

void FakeUpdateService::SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  impl_->logFile_ = path;
}

std::vector<ServicePackage> FakeUpdateService::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->received_;
}

bool FakeUpdateService::WaitForPackages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  // Waits for at least count packages, counted since the service began.
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->received_.size() >= count; });
}

std::size_t FakeUpdateService::connections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex_);
  return impl_->connections_.size();
}

bool FakeUpdateService::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex_);
  // Unlike WaitForPackages, this waits for exactly count, so it can also wait for clients to
  // leave.
  return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->connections_.size() == count; });
}

void FakeUpdateService::SendToAll(const std::string& bytes) {
  auto held = std::make_shared<const std::string>(bytes);
  // Posted to the I/O thread; held is shared by every write's handler, so one copy serves all
  // sockets.
  boost::asio::post(impl_->io_, [this, held] {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    for (auto& socket : impl_->connections_)
      boost::asio::async_write(*socket, boost::asio::buffer(*held),
                               [held](const boost::system::error_code&, std::size_t) {});
  });
}

void FakeUpdateService::CloseConnections() {
  // Sockets stay in connections_ until their pending reads fail and Drop removes them, so
  // connections() falls only then.
  boost::asio::post(impl_->io_, [this] {
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    for (auto& socket : impl_->connections_) {
      boost::system::error_code error;
      socket->shutdown(tcp::socket::shutdown_both, error);
      socket->close(error);
    }
  });
}

}  // namespace testsupport
