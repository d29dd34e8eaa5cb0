/*
 * Turns a host and port into one TCP endpoint with a synchronous resolve; it blocks the caller
 * during the lookup and takes only the first result.
 */
#include "LibTavixUpdateManager/SocketCommon/EndPoint.h"

#include "platform/log/logging.h"

namespace SocketNamespace {

bool ResolveAddress(boost::asio::io_context& io, const std::string& host, const std::string& port,
                    boost::asio::ip::tcp::endpoint* endpoint) {
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  const auto results = resolver.resolve(host, port, error);
  if (error || results.empty()) {
    TLOG(3) << "error, ResolveAddress(): resolve address [" << host << ":" << port
            << "] failed: " << (error ? error.message() : "no address");
    *endpoint = boost::asio::ip::tcp::endpoint();
    return false;
  }
  *endpoint = results.begin()->endpoint();
  return true;
}

}  // namespace SocketNamespace
