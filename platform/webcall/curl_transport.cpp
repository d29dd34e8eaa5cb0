// The libcurl back end: one multi handle, one transfer at a time, polled so
// that UnInit can cut a transfer short at any stage.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "platform/webcall/transport.h"

namespace platform::webcall {
namespace {

constexpr long kConnectTimeoutMs = 5000;
// Whole-transfer limit, used when the request gives no positive timeoutMs.
constexpr long kTotalTimeoutMs = 10000;
// Longest wait in curl_multi_poll between checks of abort; Wake cuts the wait short.
constexpr int kPollMs = 200;

// curl_global_init runs once per process, before the first multi handle is made.
std::once_flag g_globalInit;

// Keeps at most kMaxKeptBody bytes but always returns the full count, since returning less makes
// libcurl fail the transfer; with 10 bytes of room left, a 50-byte chunk adds 10 and reports 50.
size_t KeepBodyStart(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() < kMaxKeptBody) {
    body->append(data, std::min(bytes, kMaxKeptBody - body->size()));
  }
  return bytes;
}

class CurlTransport : public Transport {
 public:
  CurlTransport() : multi_(curl_multi_init()) {}
  ~CurlTransport() override {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  bool Ready() const { return multi_ != nullptr; }

  Outcome Send(const HttpRequestInfo& request, const std::atomic<bool>& abort) override {
    Outcome outcome;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      outcome.error = "no transfer handle";
      return outcome;
    }
    // An empty "Expect:" stops libcurl from sending Expect: 100-continue and waiting for the
    // server before the body.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way of sending a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      // If appending fails, that header is dropped and the list built so far is kept.
      if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
    }
    const long total = request.timeoutMs > 0 ? request.timeoutMs : kTotalTimeoutMs;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 3xx comes back as the status.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which a program with several threads
    // needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // POSTFIELDS does not copy, so request.body must outlive the transfer; Send returns only after
    // the handle has left the multi handle.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, total));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, KeepBodyStart);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

    curl_multi_add_handle(multi_, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    // Each pass drives the transfer, reads a done message for this handle, then polls up to
    // kPollMs; abort is checked between steps, so it ends the loop within one poll, or at once
    // after Wake.
    while (!finished && !abort) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
          finished = true;
        }
      }
      if (!finished && !abort) curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi_, easy);

    // An abort that comes after the transfer finished still yields the real result.
    if (!finished && abort) {
      outcome.code = HttpTask_Cancelled;
      outcome.error = "cancelled";
      outcome.body.clear();
    } else if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      outcome.code = HttpTask_Success;
      outcome.status = static_cast<int>(status);
    } else {
      outcome.code = HttpTask_Failed;
      // Prefers libcurl's detailed message, falling back to the generic text for the code.
      outcome.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
      outcome.body.clear();
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return outcome;
  }

  void Wake() override { curl_multi_wakeup(multi_); }

 private:
  CURLM* multi_;
};

}  // namespace

std::unique_ptr<Transport> MakeCurlTransport() {
  std::call_once(g_globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto transport = std::make_unique<CurlTransport>();
  // A null here means curl_multi_init failed; the caller gets nullptr.
  if (!transport->Ready()) return nullptr;
  return transport;
}

}  // namespace platform::webcall
