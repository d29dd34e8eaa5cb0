// The report client against a real endpoint over libcurl.
#include "analytics/PindleReport.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/post_recorder.h"

namespace {

using namespace std::chrono_literals;
using testsupport::PostRecorder;
using testsupport::RecordedRequest;

Json::Value Parse(const std::string& text) {
  const Json::Value value = testsupport::ParseJson(text);
  EXPECT_TRUE(value.isObject()) << text;
  return value;
}

// Counts completions; the response records are freed by it, once each.
struct CompletionCounter {
  // Atomic because WaitUntilCompleted reads the count on the test thread while the completion
  // callback may increment it on another thread.
  std::atomic<int> calls{0};
  HttpTaskDoneFunction Func() {
    // The lambda captures this, so the counter has to outlive every post still in flight when it
    // is handed over.
    return [this](const std::string&, const std::string&, HttpTaskCode, HttpResponseInfoTag* r) {
      ++calls;
      // Deletes the response record that was handed to PostAsync, so every record a test allocates
      // is freed here, including on the refused post where the callback runs before PostAsync
      // returns.
      delete r;
    };
  }
};

class ReportClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is one server shared by the whole process; a case without it cannot send
    // anything.
    ASSERT_TRUE(recorder_->started());
    // Turns off the simulated web calls, so posts really travel over HTTP to the recorder.
    platform::webcall::UseSimulationForTesting(false);
    // The shared recorder keeps the requests of earlier cases; baseline_ marks where this case's
    // own requests begin, for Post and Sent.
    baseline_ = recorder_->Requests().size();
    report_.SetUrl(recorder_->Url("/pindle/agent/api/app/v2/report"));
  }
  // UnInit after every case, so the next case starts from its own Init.
  void TearDown() override { report_.UnInit(); }

  // Posts with the threshold; a sent post is waited for at the endpoint.
  int Post() {
    // The record is allocated here and freed by the counter's callback.
    const int result = report_.PostAsync(new HttpResponseInfoTag, counter_.Func());
    // Only a successful post reaches the endpoint, so sent_ counts just those and stays in step
    // with the recorder.
    if (result == ReportSuccess) {
      ++sent_;
      // Waits for the running total: the third sent post of a case waits until baseline_ + 3
      // requests have arrived.
      EXPECT_TRUE(recorder_->WaitForRequests(baseline_ + sent_));
    }
    return result;
  }
  bool WaitUntilCompleted(int count) {
    return testsupport::WaitUntil([&] { return counter_.calls >= count; }, 20s);
  }
  std::vector<RecordedRequest> Sent() const {
    auto all = recorder_->Requests();
    // Drops the earlier cases' requests; the cast gives the iterator offset a signed type.
    return std::vector<RecordedRequest>(all.begin() + static_cast<long>(baseline_), all.end());
  }

  PostRecorder* recorder_ = &PostRecorder::Shared();
  std::size_t baseline_ = 0;
  std::size_t sent_ = 0;
  PindleReport report_;
  CompletionCounter counter_;
};

TEST_F(ReportClientTest, ResultTexts) {
  // Codes 0 to 6 each have their own text; anything outside that range, 7 and -1 here, falls back
  // to the unknown text.
  const std::pair<int, const char*> texts[] = {
      {0, "Report Success"},           {1, "Report PostError"},
      {2, "Report HttpReportCountLess"}, {3, "Report UrlEmpty"},
      {4, "Report NotInitialize"},     {5, "Report HttpBodyEmpty"},
      {6, "Report IsReportDataFalse"}, {7, "Unknown Report Error Code."},
      {-1, "Unknown Report Error Code."},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(ReportCodeToString(code), text);
}

TEST_F(ReportClientTest, ReservedKeysAreRefused) {
  ASSERT_TRUE(report_.SetCommonProperties("tid1", {{"b", "2"}, {"a", "1"}}));
  // The key "$tid" is refused in common properties, as are "$ts" and "$code" in events, because
  // the client writes these itself.
  EXPECT_FALSE(report_.SetCommonProperties("tid2", {{"$tid", "x"}}));
  EXPECT_TRUE(report_.AddEvent("e1"));
  EXPECT_FALSE(report_.AddEvent("e2", "$ts", "1"));
  EXPECT_FALSE(report_.AddEvent("e3", std::map<std::string, Json::Value>{{"$code", Json::Value(1)}}));
  // Only e1 was kept: refused calls add no event and leave the earlier tid in place.
  const Json::Value data = report_.GetData();
  EXPECT_EQ(data["$cp"]["$tid"].asString(), "tid1");
  EXPECT_EQ(data["$sp"].size(), 1u);
  // "$tid" first, then the keys in byte order, as written.
  const std::string text = report_.ToString(data);
  EXPECT_LT(text.find("\"$tid\""), text.find("\"a\""));
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"$cp\""), text.find("\"$sp\""));
}

TEST_F(ReportClientTest, BeforeInitNothingIsSentAndEventsStay) {
  report_.AddEvent("early");
  // Posting before Init sends nothing, and the event added so far stays held.
  EXPECT_EQ(Post(), ReportNotInitialize);
  report_.Init("key", "1.0");
  // A threshold of one makes every post send right away.
  report_._reportThreshold = 1;
  report_.AddEvent("later");
  ASSERT_EQ(Post(), ReportSuccess);
  const Json::Value body = Parse(Sent().at(0).body);
  // The body carries both events in the order they were added, the one from before Init first.
  ASSERT_EQ(body["$sp"].size(), 2u);
  EXPECT_EQ(body["$sp"][0]["$code"].asString(), "early");
  EXPECT_EQ(body["$sp"][1]["$code"].asString(), "later");
}

TEST_F(ReportClientTest, ThresholdOfTenSendsOneBodyWithTenEvents) {
  report_.Init("key", "1.0");
  // After Init the threshold is ten, so the first nine posts each return ReportHttpReportCountLess
  // and send nothing.
  for (int i = 1; i <= 9; ++i) {
    report_.AddEvent("e" + std::to_string(i));
    EXPECT_EQ(Post(), ReportHttpReportCountLess) << i;
  }
  report_.AddEvent("e10");
  ASSERT_EQ(Post(), ReportSuccess);
  // Ten posts produced exactly one request.
  ASSERT_EQ(Sent().size(), 1u);
  const Json::Value body = Parse(Sent()[0].body);
  ASSERT_EQ(body["$sp"].size(), 10u);
  for (Json::ArrayIndex i = 0; i < 10; ++i) {
    EXPECT_EQ(body["$sp"][i]["$code"].asString(), "e" + std::to_string(i + 1));
  }
  // The count starts again.
  report_.AddEvent("e11");
  EXPECT_EQ(Post(), ReportHttpReportCountLess);
  // Lowering the threshold to one lets the pending e11 go out on the next post.
  report_._reportThreshold = 1;
  EXPECT_EQ(Post(), ReportSuccess);
}

TEST_F(ReportClientTest, EventListBeforeAnyEventAndAfterASend) {
  report_.Init("key", "1.0");
  report_._reportThreshold = 1;
  // With a threshold of one, a post succeeds even with nothing to report, and $sp comes out null
  // because no event list was ever made.
  ASSERT_EQ(Post(), ReportSuccess);  // no event ever: null
  report_.AddEvent("one");
  ASSERT_EQ(Post(), ReportSuccess);
  // After a send the list is left as an empty array, so $sp is [] rather than null.
  ASSERT_EQ(Post(), ReportSuccess);  // right after a send: empty array
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(Parse(sent[0].body)["$sp"].isNull());
  EXPECT_EQ(Parse(sent[1].body)["$sp"].size(), 1u);
  const Json::Value third = Parse(sent[2].body)["$sp"];
  EXPECT_TRUE(third.isArray());
  EXPECT_EQ(third.size(), 0u);
  EXPECT_TRUE(WaitUntilCompleted(3));
}

TEST_F(ReportClientTest, HeadersAreSetOnceAtInit) {
  report_.Init("app-key-1", "1.0");
  report_._reportThreshold = 1;
  report_.AddEvent("a");
  ASSERT_EQ(Post(), ReportSuccess);
  report_.AddEvent("b");
  ASSERT_EQ(Post(), ReportSuccess);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/pindle/agent/api/app/v2/report");
    EXPECT_EQ(request.HeaderValues("X-Pindle-Appid"), std::vector<std::string>{"app-key-1"});
    EXPECT_EQ(request.HeaderValues("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.HeaderValues("X-Pindle-Ver"), std::vector<std::string>{"1.0"});
    ASSERT_EQ(request.HeaderValues("X-Pindle-Time").size(), 1u);
  }
  // An identical X-Pindle-Time on both requests shows the header is fixed at Init and not
  // recomputed on each post.
  EXPECT_EQ(sent[0].HeaderValues("X-Pindle-Time"), sent[1].HeaderValues("X-Pindle-Time"));
  const auto a = Parse(sent[0].body)["$sp"][0]["$ts"];
  const auto b = Parse(sent[1].body)["$sp"][0]["$ts"];
  EXPECT_TRUE(a.isIntegral());
  EXPECT_LE(a.asInt64(), b.asInt64());
  // Event timestamps are integers, never decrease, and are compared directly with the Init time
  // header, so neither comes before it.
  EXPECT_GE(a.asInt64(), std::stoll(sent[0].HeaderValues("X-Pindle-Time")[0]));
}

TEST_F(ReportClientTest, EmptyVersionSendsNoVersionHeader) {
  // An empty version leaves out the header altogether rather than sending it with an empty value.
  report_.Init("k", "");
  report_._reportThreshold = 1;
  ASSERT_EQ(Post(), ReportSuccess);
  EXPECT_TRUE(Sent().at(0).HeaderValues("X-Pindle-Ver").empty());
}

TEST_F(ReportClientTest, BodyIsTheStyledLayoutWithEscapedText) {
  report_.Init("k", "1.0");
  report_._reportThreshold = 1;
  report_.SetCommonProperties("00-1A-2B-3C-4D-5E", {{"device_num", "ZavuVE"}});
  report_.AddEvent("open_recording", "control_mode", "物理托盘");
  ASSERT_EQ(Post(), ReportSuccess);
  const std::string body = Sent().at(0).body;
  const Json::Value parsed = Parse(body);
  const std::string expected =
      "{\n"
      "   \"$cp\" : {\n"
      "      \"$tid\" : \"00-1A-2B-3C-4D-5E\",\n"
      "      \"device_num\" : \"ZavuVE\"\n"
      "   },\n"
      "   \"$sp\" : [\n"
      "      {\n"
      "         \"$code\" : \"open_recording\",\n"
      "         \"$ts\" : " + std::to_string(parsed["$sp"][0]["$ts"].asInt64()) + ",\n"
      "         \"control_mode\" : \"\\u7269\\u7406\\u6258\\u76d8\"\n"
      "      }\n"
      "   ]\n"
      "}\n";
  EXPECT_EQ(body, expected);
  // The escapes decode back to the text that was added.
  EXPECT_EQ(parsed["$sp"][0]["control_mode"].asString(), "物理托盘");
}

TEST_F(ReportClientTest, NoEndpointKeepsTheNewestThousandEvents) {
  // With an empty URL every post returns ReportUrlEmpty and keeps its events.
  report_.SetUrl("");
  report_.Init("k", "1.0");
  report_._reportThreshold = 1;
  // After 1005 events the list holds kMaxHeldEvents, 1000, with the oldest dropped first: e0 to e4
  // are gone, so the list runs from e5 to e1004.
  for (int i = 0; i < 1005; ++i) {
    report_.AddEvent("e" + std::to_string(i));
    EXPECT_EQ(Post(), ReportUrlEmpty);
  }
  const Json::Value events = report_.GetData()["$sp"];
  ASSERT_EQ(events.size(), PindleReport::kMaxHeldEvents);
  EXPECT_EQ(events[0]["$code"].asString(), "e5");
  EXPECT_EQ(events[999]["$code"].asString(), "e1004");
  EXPECT_EQ(recorder_->Requests().size(), baseline_);
}

TEST_F(ReportClientTest, ARefusedPostLosesItsEventsAndCompletesOnce) {
  report_.Init("k", "1.0");
  report_._reportThreshold = 1;
  // After UnInit the HTTP library refuses the request, so the post fails on the spot.
  report_.UnInit();  // the HTTP library refuses from now on
  report_.AddEvent("lost");
  // PostError is returned, the callback has already run once with no waiting, and the event is
  // dropped rather than held.
  EXPECT_EQ(report_.PostAsync(new HttpResponseInfoTag, counter_.Func()), ReportPostError);
  EXPECT_EQ(counter_.calls, 1);
  EXPECT_EQ(report_.GetData()["$sp"].size(), 0u);
}

}  // namespace
