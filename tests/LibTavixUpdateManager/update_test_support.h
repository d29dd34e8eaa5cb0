// Helpers of the update library's tests: the log captured in a file of its
// own, and a port where nothing listens.
#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <string>

#include "tests/support/temporary_log.h"

namespace updatetest {

// Sends the process's log records to a file of a temporary folder, unbounded.
class CapturedLog : public testsupport::TemporaryLog {
 public:
  CapturedLog() : TemporaryLog("update_test", 0, 0) {}
};

// A loopback port that was just free and is closed again.
inline int ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const int port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

constexpr char kUpdateRequest[] = "69ABCA45-A222-4179-BF79-B24FE175E8D9";
constexpr char kUpdateReply[] = "4D22ED11-41A4-41E5-9D11-8858F3D8F319";
constexpr char kConfirm[] = "1E8FA1BA-CFEC-46A3-BAB8-88262F45E51F";
constexpr char kConfirmReply[] = "A6831E79124748178DD7D2D8645CDF9B";

}  // namespace updatetest
