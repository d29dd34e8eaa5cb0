// The outside HTTP library: asynchronous posts whose outcome comes back on the
// library's own thread.
//
// One worker thread sends the posts one after another, in the order given.
// At most kMaxQueuedPosts wait; a post beyond them, a post before InitHttp or
// after UnInit, and a post to anything but an http or https URL are refused
// (result -1). Every post's completion runs exactly once: on the worker when
// the post was sent, failed or dropped by UnInit, and before HttpPost_async
// returns for a refused post. The completion given with the post is copied
// when the post is made; when it is empty, the one given to InitHttp runs.
//
// Linux back end: libcurl, 5 s to connect, 10 s in all, no redirects,
// certificate and host name checked. Simulation (TAVIX_PLATFORM=sim, or chosen
// by tests): posts are recorded and answered with a set status.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "webcall_export.h"

enum HttpTaskCode {
  HttpTask_Success = 0,    // an answer came (any HTTP status)
  HttpTask_Failed = 1,     // no answer: connection, time-out or protocol failure
  HttpTask_Refused = 2,    // the post was not accepted
  HttpTask_Cancelled = 3,  // dropped or aborted by UnInit
};

enum HttpInitType {
  HttpInit_Async = 0,  // the only kind: a worker thread of the library's own
};

struct HttpRequestInfo {
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  int timeoutMs = 0;  // whole transfer; 0: the library's 10 s
};

struct HttpResponseInfoTag {
  int status = 0;      // HTTP status; 0 when no answer came
  std::string error;   // why no answer came; empty otherwise
  std::string body;    // the first 1 KiB of the answer's body
};

// (url, task id in decimal, outcome, the caller's response record)
using HttpTaskDoneFunc =
    std::function<void(const std::string&, const std::string&, HttpTaskCode, HttpResponseInfoTag*)>;
// Progress reports; this library makes none.
using HttpProgressFunc = std::function<void(const std::string&, const int&, const std::string&,
                                            HttpTaskCode, const std::string&)>;

class WEBCALL_EXPORT HttpInit {
 public:
  // Starts the worker; the global libcurl set-up is made once per process.
  // A second call while running only replaces the registered completion.
  static bool InitHttp(HttpTaskDoneFunc done, HttpProgressFunc progress, HttpInitType type);
  // Aborts the running transfer (within 1 s), drops the queued posts (their
  // completions run with HttpTask_Cancelled) and joins the worker. Safe twice,
  // and it runs by itself at exit.
  static void UnInit();
};

class WEBCALL_EXPORT HttpRequest {
 public:
  // The task id (0 or more) when the post was queued, -1 when it was refused.
  // The request is copied; `response` is handed back untouched but for its
  // fields above, and the library never frees it.
  static int HttpPost_async(const HttpRequestInfo& request, HttpResponseInfoTag* response,
                            const HttpTaskDoneFunc& done);
};

namespace platform::webcall {

constexpr std::size_t kMaxQueuedPosts = 64;
constexpr std::size_t kMaxKeptBody = 1024;

// Tests: true picks the simulation for the next InitHttp, false the libcurl
// back end, whatever TAVIX_PLATFORM says.
WEBCALL_EXPORT void UseSimulationForTesting(bool simulate);
// The status the simulation answers with (200 at first).
WEBCALL_EXPORT void SetSimulatedStatus(int status);
// The posts the simulation received, oldest first.
WEBCALL_EXPORT std::vector<HttpRequestInfo> SimulatedPosts();
WEBCALL_EXPORT void ClearSimulatedPosts();
// Waits until the simulation holds `count` posts; false on time-out.
WEBCALL_EXPORT bool WaitForSimulatedPosts(std::size_t count, std::chrono::milliseconds timeout);

}  // namespace platform::webcall
