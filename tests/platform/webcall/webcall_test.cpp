/*
 * Tests an asynchronous HTTP POST client against local recording servers and against its
 * simulation mode. Completions gives each post its own response record and counts how often the
 * done callback hands each record back. Tests can then wait for a number of completions and check
 * that every record returned exactly once. The fixture turns simulation off and starts the client
 * before each test, and shuts it down after. The cases cover delivery order and content, failing
 * endpoints, immediate refusals, a full queue cancelled by shutdown, a completion registered at
 * init, and simulated answers.
 */
#include "platform/webcall/webcall.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/post_recorder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PostRecorder;
using testsupport::PostRecorderOptions;

// Hands out response records and collects completions: each record must come
// back exactly once.
class Completions {
 public:
  // The record is owned by records_ and registered with a count of zero, so a record whose
  // completion never arrives makes EachOnce fail.
  HttpResponseInfoTag* NewRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::make_unique<HttpResponseInfoTag>());
    calls_[records_.back().get()] = 0;
    return records_.back().get();
  }

  HttpTaskDoneFunc Func() {
    // The callback captures this, so a Completions must outlive every post that can still call it.
    // The fixture's member is destroyed only after TearDown has run UnInit.
    return [this](const std::string& url, const std::string& id, HttpTaskCode code,
                  HttpResponseInfoTag* response) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Calls are counted by pointer, so a null response is counted under a null key, and EachOnce
      // checks that key too.
      ++calls_[response];
      // A null response is stored as a default-built record, so later checks never dereference
      // null.
      Done done{url, id, code, response ? *response : HttpResponseInfoTag()};
      done_.push_back(done);
      changed_.notify_all();
    };
  }

  struct Done {
    std::string url;
    std::string id;
    HttpTaskCode code;
    HttpResponseInfoTag response;
  };

  // The predicate guards against spurious wakeups. The result is false if fewer than count
  // completions arrive within the timeout.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done_.size() >= count; });
  }
  // Returns a copy taken under the lock, so callers can read it while callbacks still run.
  std::vector<Done> done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  // Every record came back once.
  bool EachOnce() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [record, calls] : calls_) {
      if (calls != 1) return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<HttpResponseInfoTag>> records_;
  std::map<HttpResponseInfoTag*, int> calls_;
  std::vector<Done> done_;
};

// The empty X-Empty value checks that an empty header is sent as such rather than dropped.
HttpRequestInfo Request(const std::string& url, const std::string& body = "{\"a\":1}") {
  HttpRequestInfo request;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"X-Test", "v"}, {"X-Empty", ""}};
  request.body = body;
  return request;
}

class WebcallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Simulation is a process-wide switch, so it is turned off here in case an earlier test left
    // it on.
    platform::webcall::UseSimulationForTesting(false);
    ASSERT_TRUE(HttpInit::InitHttp(nullptr, nullptr, HttpInit_Async));
  }
  void TearDown() override { HttpInit::UnInit(); }
  Completions completions_;
};

TEST_F(WebcallTest, PostsReachTheEndpointInOrderWithBodyAndHeaders) {
  PostRecorder recorder;
  ASSERT_TRUE(recorder.started());
  for (int i = 0; i < 3; ++i) {
    // All three posts go to one path, and the checks below index requests by post number, so they
    // must reach the server in the order posted.
    EXPECT_GE(HttpRequest::HttpPost_async(Request(recorder.Url("/p"), "body " + std::to_string(i)),
                                          completions_.NewRecord(), completions_.Func()),
              0);
  }
  ASSERT_TRUE(completions_.WaitFor(3));
  const auto requests = recorder.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/p");
    EXPECT_EQ(requests[i].body, "body " + std::to_string(i));
    EXPECT_EQ(requests[i].HeaderValues("X-Test"), std::vector<std::string>{"v"});
    EXPECT_EQ(requests[i].HeaderValues("X-Empty"), std::vector<std::string>{""});
    EXPECT_EQ(requests[i].HeaderValues("Content-Type"),
              std::vector<std::string>{"application/json"});
  }
  for (const auto& done : completions_.done()) {
    EXPECT_EQ(done.code, HttpTask_Success);
    EXPECT_EQ(done.response.status, 200);
    // This is the recorder's default answer, passed through unchanged as the response body.
    EXPECT_EQ(done.response.body, "{\"code\":0}");
    EXPECT_EQ(done.url, recorder.Url("/p"));
  }
  EXPECT_TRUE(completions_.EachOnce());
}

TEST_F(WebcallTest, OutcomesOfFailingEndpoints) {
  PostRecorderOptions failing;
  failing.status = 500;
  PostRecorder answers500(failing);
  PostRecorderOptions silentOptions;
  silentOptions.silent = true;
  PostRecorder silent(silentOptions);
  ASSERT_TRUE(answers500.started() && silent.started());

  // A 500 answer still counts as a transport success with status 500. A closed port fails with
  // status 0. The silent server, given a 500 ms time-out, fails with status 0 and an error that
  // mentions the time-out.
  struct Case {
    std::string url;
    int timeoutMs;
    HttpTaskCode code;
    int status;
  } cases[] = {
      {answers500.Url("/r"), 0, HttpTask_Success, 500},
      {"http://127.0.0.1:" + std::to_string(PostRecorder::ClosedPort()) + "/r", 0,
       HttpTask_Failed, 0},
      {silent.Url("/r"), 500, HttpTask_Failed, 0},  // time-out
  };
  for (const Case& c : cases) {
    HttpRequestInfo request = Request(c.url);
    request.timeoutMs = c.timeoutMs;
    ASSERT_GE(HttpRequest::HttpPost_async(request, completions_.NewRecord(), completions_.Func()), 0);
  }
  ASSERT_TRUE(completions_.WaitFor(3));
  const auto done = completions_.done();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].url);
    // done[i] is matched to cases[i], which relies on completions arriving in this order; the
    // time-out case takes longest.
    EXPECT_EQ(done[i].code, cases[i].code);
    EXPECT_EQ(done[i].response.status, cases[i].status);
    // The error text must be empty exactly when the post succeeded.
    EXPECT_EQ(done[i].response.error.empty(), cases[i].code == HttpTask_Success)
        << done[i].response.error;
  }
  EXPECT_NE(done[2].response.error.find("timed out"), std::string::npos) << done[2].response.error;
  EXPECT_TRUE(completions_.EachOnce());
}

TEST_F(WebcallTest, RefusedPostsCompleteAtOnce) {
  HttpRequestInfo badHeader = Request("http://127.0.0.1:1/");
  // A CR LF in a header value would add a forged Host header, so the post must be refused before
  // port 1 is ever tried.
  badHeader.headers["X-Injected"] = "a\r\nHost: elsewhere";
  // Non-HTTP schemes and a URL without a scheme must also be refused.
  const HttpRequestInfo refused[] = {Request("ftp://127.0.0.1/x"), Request("file:///etc/passwd"),
                                     Request("127.0.0.1/x"), badHeader};
  for (const auto& request : refused) {
    EXPECT_EQ(HttpRequest::HttpPost_async(request, completions_.NewRecord(), completions_.Func()),
              -1)
        << request.url;
  }
  // Before any worker runs, and with the worker gone.
  HttpInit::UnInit();
  EXPECT_EQ(HttpRequest::HttpPost_async(Request("http://127.0.0.1:1/"), completions_.NewRecord(),
                                        completions_.Func()),
            -1);
  const auto done = completions_.done();  // no waiting: refusals complete before the call returns
  // Five completions: the four refusals above plus the post made after UnInit.
  ASSERT_EQ(done.size(), 5u);
  for (const auto& d : done) EXPECT_EQ(d.code, HttpTask_Refused);
  EXPECT_TRUE(completions_.EachOnce());
}

TEST_F(WebcallTest, FullQueueRefusesAndUnInitCancelsEverythingOnce) {
  PostRecorderOptions silentOptions;
  silentOptions.silent = true;
  PostRecorder silent(silentOptions);
  ASSERT_TRUE(silent.started());
  ASSERT_GE(HttpRequest::HttpPost_async(Request(silent.Url("/")), completions_.NewRecord(),
                                        completions_.Func()),
            0);
  // Once the first post occupies the worker, the next kMaxQueuedPosts posts fill the queue
  // exactly.
  ASSERT_TRUE(silent.WaitForRequests(1));  // the first post is on the wire, the rest wait
  for (std::size_t i = 0; i < platform::webcall::kMaxQueuedPosts; ++i) {
    ASSERT_GE(HttpRequest::HttpPost_async(Request(silent.Url("/")), completions_.NewRecord(),
                                          completions_.Func()),
              0);
  }
  // One post beyond a full queue is refused at once.
  EXPECT_EQ(HttpRequest::HttpPost_async(Request(silent.Url("/")), completions_.NewRecord(),
                                        completions_.Func()),
            -1);
  const auto before = std::chrono::steady_clock::now();
  HttpInit::UnInit();
  // Far below the 10 s the silent transfer would otherwise take.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  HttpInit::UnInit();  // twice is fine
  const auto done = completions_.done();
  // If kMaxQueuedPosts were 8, there would be 10 completions: 1 in flight and 8 queued, all
  // cancelled, plus 1 refused.
  ASSERT_EQ(done.size(), platform::webcall::kMaxQueuedPosts + 2);
  std::size_t cancelled = 0, refused = 0;
  for (const auto& d : done) {
    cancelled += d.code == HttpTask_Cancelled;
    refused += d.code == HttpTask_Refused;
  }
  EXPECT_EQ(cancelled, platform::webcall::kMaxQueuedPosts + 1);
  EXPECT_EQ(refused, 1u);
  EXPECT_TRUE(completions_.EachOnce());
}

TEST_F(WebcallTest, TheRegisteredCompletionRunsForPostsWithoutOne) {
  PostRecorder recorder;
  ASSERT_TRUE(recorder.started());
  HttpInit::UnInit();
  // Re-initialising with a registered completion; the post below passes an empty function, so only
  // the registered one can report it.
  ASSERT_TRUE(HttpInit::InitHttp(completions_.Func(), nullptr, HttpInit_Async));
  ASSERT_GE(HttpRequest::HttpPost_async(Request(recorder.Url("/")), completions_.NewRecord(), {}), 0);
  ASSERT_TRUE(completions_.WaitFor(1));
  EXPECT_EQ(completions_.done()[0].response.status, 200);
}

TEST(WebcallSimulationTest, RecordsPostsAndAnswersTheSetStatus) {
  // Simulation state is global, so it is reset here before use and restored at the end for later
  // tests.
  platform::webcall::UseSimulationForTesting(true);
  platform::webcall::ClearSimulatedPosts();
  platform::webcall::SetSimulatedStatus(503);
  Completions completions;
  ASSERT_TRUE(HttpInit::InitHttp(nullptr, nullptr, HttpInit_Async));
  // A host under .invalid never resolves, so any answer must come from the simulation.
  ASSERT_GE(HttpRequest::HttpPost_async(Request("http://analytics.invalid/r", "x"),
                                        completions.NewRecord(), completions.Func()),
            0);
  ASSERT_TRUE(completions.WaitFor(1));
  HttpInit::UnInit();
  const auto posts = platform::webcall::SimulatedPosts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].url, "http://analytics.invalid/r");
  EXPECT_EQ(posts[0].body, "x");
  EXPECT_EQ(completions.done()[0].response.status, 503);
  platform::webcall::SetSimulatedStatus(200);
  platform::webcall::UseSimulationForTesting(false);
}

}  // namespace
