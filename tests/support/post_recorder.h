// A local HTTP endpoint that records what it receives (post_recorder.py), for
// tests of the programs that post: started on a free 127.0.0.1 port, stopped
// with the object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "tests/support/child_process.h"

namespace testsupport {

// A JSON text parsed; null when it is not JSON.
Json::Value ParseJson(const std::string& text);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // Every value of a header (names match without case).
  std::vector<std::string> HeaderValues(const std::string& name) const;
};

struct PostRecorderOptions {
  int status = 200;
  double delaySeconds = 0;
  bool silent = false;  // never answer
  bool ipv6 = false;    // listen on ::1 instead of 127.0.0.1
};

class PostRecorder {
 public:
  explicit PostRecorder(PostRecorderOptions options = PostRecorderOptions());
  ~PostRecorder();
  PostRecorder(const PostRecorder&) = delete;
  PostRecorder& operator=(const PostRecorder&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") followed by path.
  std::string Url(const std::string& path = "") const;

  std::vector<RecordedRequest> Requests() const;
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // A 127.0.0.1 port where nothing listens (just freed).
  static int ClosedPort();

  // One recorder answering 200 at once for every test of the process,
  // started at the first call.
  static PostRecorder& Shared();

 private:
  TempFolder folder_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  bool ipv6_ = false;
};

}  // namespace testsupport
