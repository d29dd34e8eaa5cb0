/*
 * Runs the HTTP library's posts on one worker thread. InitHttp starts the Engine singleton with a
 * simulated or libcurl transport, chosen by Simulate. HttpPost_async checks a post, queues it and
 * returns its id. The worker sends posts one at a time in queue order and calls each completion
 * with the outcome. UnInit sets stopping_, wakes the transport and the worker, joins it, and the
 * worker cancels whatever was still queued; a refused post completes on the caller's thread with
 * HttpTask_Refused and returns -1.
 */
#include "platform/webcall/webcall.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/backend/simulation.h"
#include "platform/webcall/transport.h"

namespace platform::webcall {
namespace {

std::mutex g_choiceMutex;
std::optional<bool> g_simulateForTesting;

// The testing override, once set, wins over the environment's choice.
bool Simulate() {
  std::lock_guard<std::mutex> lock(g_choiceMutex);
  return g_simulateForTesting ? *g_simulateForTesting : SimulationRequested();
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

// Only web URLs, and no header that could smuggle a second header line in.
const char* Unacceptable(const HttpRequestInfo& request) {
  if (!StartsWithNoCase(request.url, "http://") && !StartsWithNoCase(request.url, "https://")) {
    return "only http and https URLs are posted";
  }
  for (const auto& [name, value] : request.headers) {
    // A colon in a name, or CR or LF anywhere, could split one header into two lines.
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return "malformed header";
    }
  }
  return nullptr;
}

struct Post {
  HttpRequestInfo request;
  HttpResponseInfoTag* response = nullptr;
  HttpTaskDoneFunc done;
  int id = 0;
};

// Fills the caller's response if one was given, then calls the completion with the id as a decimal
// string.
void Complete(Post& post, const Outcome& outcome) {
  if (post.response != nullptr) {
    post.response->status = outcome.status;
    post.response->error = outcome.error;
    post.response->body = outcome.body;
  }
  if (!post.done) return;
  try {
    post.done(post.request.url, std::to_string(post.id), outcome.code, post.response);
  } catch (...) {
    // A completion's failure is its own; the worker goes on with the next post.
  }
}

Outcome Failure(HttpTaskCode code, const char* why) {
  Outcome outcome;
  outcome.code = code;
  outcome.error = why;
  return outcome;
}

class Engine {
 public:
  static Engine& Instance() {
    static Engine engine;
    return engine;
  }

  ~Engine() { Stop(); }

  bool Start(HttpTaskDoneFunc registered) {
    // Serializes Start and Stop, since Stop releases mutex_ while it waits for the worker to join.
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    // The registered completion is replaced even when the engine already runs.
    registered_ = std::move(registered);
    if (running_) return true;
    transport_ = Simulate() ? MakeSimulatedTransport() : MakeCurlTransport();
    if (!transport_) return false;
    stopping_ = false;
    running_ = true;
    worker_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      stopping_ = true;
    }
    // Woken before joining, so a Send waiting in the transport returns at once instead of at the
    // end of its poll.
    transport_->Wake();
    wake_.notify_all();
    // Joined without mutex_ held, since the worker takes mutex_ to drain the queue.
    worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    transport_.reset();
    registered_ = nullptr;
  }

  int Enqueue(const HttpRequestInfo& request, HttpResponseInfoTag* response,
              const HttpTaskDoneFunc& done) {
    // -1 stays the id of a refused post, so its completion receives "-1".
    Post post{request, response, done, -1};
    const char* refusal = Unacceptable(request);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A post given no completion falls back to the one given to InitHttp.
      if (!post.done) post.done = registered_;
      if (refusal == nullptr && (!running_ || stopping_)) refusal = "the library is not running";
      if (refusal == nullptr && queue_.size() >= kMaxQueuedPosts) refusal = "too many posts queued";
      if (refusal == nullptr) {
        post.id = nextId_;
        // Ids wrap from INT_MAX to 0 and are never negative, so -1 stays the refusal value.
        nextId_ = nextId_ == INT_MAX ? 0 : nextId_ + 1;
        const int id = post.id;
        queue_.push_back(std::move(post));
        wake_.notify_one();
        return id;
      }
    }
    // Runs outside mutex_, so the completion may queue another post without deadlocking.
    Complete(post, Failure(HttpTask_Refused, refusal));
    return -1;
  }

 private:
  void Run() {
    for (;;) {
      Post post;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Checked before a post is taken, so posts still queued at stop are cancelled rather than
        // sent.
        if (stopping_) break;
        post = std::move(queue_.front());
        queue_.pop_front();
      }
      // stopping_ is the abort flag, so Stop can cut the current send short.
      Complete(post, transport_->Send(post.request, stopping_));
    }
    std::deque<Post> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(queue_);
    }
    // Posts left in the queue complete as cancelled on the worker thread, before Stop's join
    // returns.
    for (Post& post : dropped) Complete(post, Failure(HttpTask_Cancelled, "cancelled"));
  }

  std::mutex startStopMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Post> queue_;
  std::thread worker_;
  std::unique_ptr<Transport> transport_;
  HttpTaskDoneFunc registered_;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  int nextId_ = 0;
};

}  // namespace

void UseSimulationForTesting(bool simulate) {
  std::lock_guard<std::mutex> lock(g_choiceMutex);
  g_simulateForTesting = simulate;
}

}  // namespace platform::webcall

bool HttpInit::InitHttp(HttpTaskDoneFunc done, HttpProgressFunc /*progress*/,
                        HttpInitType /*type*/) {
  return platform::webcall::Engine::Instance().Start(std::move(done));
}

void HttpInit::UnInit() { platform::webcall::Engine::Instance().Stop(); }

int HttpRequest::HttpPost_async(const HttpRequestInfo& request, HttpResponseInfoTag* response,
                                const HttpTaskDoneFunc& done) {
  return platform::webcall::Engine::Instance().Enqueue(request, response, done);
}
