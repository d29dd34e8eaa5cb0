// The simulation: every post is recorded and answered with a set status.
#include <condition_variable>
#include <mutex>

#include "platform/webcall/transport.h"

namespace platform::webcall {
namespace {

// Guards the recorded posts and the status, which all simulated transports and the test helpers
// share.
std::mutex g_mutex;
std::condition_variable g_posted;
std::vector<HttpRequestInfo> g_posts;
// Status every simulated post answers with until SetSimulatedStatus changes it.
int g_status = 200;

class SimulatedTransport : public Transport {
 public:
  Outcome Send(const HttpRequestInfo& request, const std::atomic<bool>& abort) override {
    Outcome outcome;
    // A post whose abort is already set is cancelled and not recorded.
    if (abort) {
      outcome.code = HttpTask_Cancelled;
      outcome.error = "cancelled";
      return outcome;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_posts.push_back(request);
    // Wakes WaitForSimulatedPosts callers so they recheck the count.
    g_posted.notify_all();
    outcome.code = HttpTask_Success;
    outcome.status = g_status;
    return outcome;
  }
};

}  // namespace

std::unique_ptr<Transport> MakeSimulatedTransport() {
  return std::make_unique<SimulatedTransport>();
}

void SetSimulatedStatus(int status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_status = status;
}

std::vector<HttpRequestInfo> SimulatedPosts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_posts;
}

void ClearSimulatedPosts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_posts.clear();
}

bool WaitForSimulatedPosts(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_mutex);
  // False when fewer than count posts, counted since the last ClearSimulatedPosts, arrived within
  // timeout.
  return g_posted.wait_for(lock, timeout, [count] { return g_posts.size() >= count; });
}

}  // namespace platform::webcall
