// Turning a host and port into a TCP endpoint.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace SocketNamespace {

// The first address that a TCP resolve of host and port gives; false (logged)
// when there is none.
bool ResolveAddress(boost::asio::io_context& io, const std::string& host, const std::string& port,
                    boost::asio::ip::tcp::endpoint* endpoint);

}  // namespace SocketNamespace
