/*
 * Starts the recorder script as a child process, learns its port from a file the script writes,
 * and reads back what it logged. Each received request is one JSON line in requests.jsonl.
 * Requests parses the whole file again on every call, and WaitForRequests polls it. ParseJson and
 * ClosedPort are helpers that stand apart from the recorder.
 */
#include "tests/support/post_recorder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <strings.h>


namespace testsupport {

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // On a parse failure a null Json::Value comes back, so callers test isObject instead of reading
  // errors.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return {};
  return value;
}

std::vector<std::string> RecordedRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    // Names compare without case, and repeated headers are all kept in the order they arrived.
    if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
  }
  return values;
}

PostRecorder::PostRecorder(PostRecorderOptions options) {
  const std::string portFile = folder_.path() + "/port";
  std::vector<std::string> arguments = {"--port-file", portFile, "--log",
                                        folder_.path() + "/requests.jsonl", "--status",
                                        std::to_string(options.status), "--delay",
                                        std::to_string(options.delaySeconds)};
  if (options.silent) arguments.push_back("--silent");
  if (options.ipv6) arguments.push_back("--ipv6");
  ipv6_ = options.ipv6;
  process_ = std::make_unique<ChildProcess>(TAVIX_POST_RECORDER, arguments);
  if (!process_->started()) return;
  // Stops waiting as soon as the port file has text or the child has exited. This way a child that
  // dies early does not hold the constructor for the full 20 seconds.
  WaitUntil(
      [&] {
        return !ReadFile(portFile).empty() ||
               process_->WaitFor(std::chrono::milliseconds(0)).has_value();
      },
      std::chrono::seconds(20));
  // If the file is still empty, atoi gives 0, and started() then stays false.
  port_ = std::atoi(ReadFile(portFile).c_str());
}

PostRecorder::~PostRecorder() = default;

std::string PostRecorder::Url(const std::string& path) const {
  // An IPv6 literal must be bracketed in a URL, hence [::1].
  return std::string(ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<RecordedRequest> PostRecorder::Requests() const {
  std::vector<RecordedRequest> requests;
  std::istringstream lines(ReadFile(folder_.path() + "/requests.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    const Json::Value value = ParseJson(line);
    if (!value.isObject()) continue;  // a line being written
    RecordedRequest request;
    request.method = value["method"].asString();
    request.path = value["path"].asString();
    // Each header is a [name, value] array, so order and repeated names survive the round trip.
    for (const Json::Value& header : value["headers"]) {
      request.headers.emplace_back(header[0].asString(), header[1].asString());
    }
    request.body = value["body"].asString();
    requests.push_back(std::move(request));
  }
  return requests;
}

bool PostRecorder::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  // Uses >= so that more requests than expected still count as success. Each poll re-reads the
  // whole log.
  return WaitUntil([&] { return Requests().size() >= count; }, timeout);
}

PostRecorder& PostRecorder::Shared() {
  // A function-local static with default options (status 200, no delay). It is made on the first
  // call and destroyed at program exit.
  static PostRecorder recorder;
  return recorder;
}

int PostRecorder::ClosedPort() {
  // If the socket cannot be made, or the bind fails, the result is 0.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. Closing the
  // socket then frees it, so nothing listens there.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace testsupport
