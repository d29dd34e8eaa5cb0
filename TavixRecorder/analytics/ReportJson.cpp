#include "analytics/ReportJson.h"

#include <chrono>
#include <mutex>

namespace {

// Posts since the last send; the process has one client.
int g_reportCount = 0;

// The completion of the latest send, for OnHttpTaskDone. Each post carries
// its own copy to the HTTP library, so the library's thread never reads this
// while a send replaces it; this copy is guarded for OnHttpTaskDone alone.
std::mutex g_httpTaskDoneMutex;
HttpTaskDoneFunction g_httpTaskDone;

std::string MillisecondsSince1970() {
  using namespace std::chrono;
  return std::to_string(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::string ReportCodeToString(int code) {
  switch (code) {
    case ReportSuccess: return "Report Success";
    case ReportPostError: return "Report PostError";
    case ReportHttpReportCountLess: return "Report HttpReportCountLess";
    case ReportUrlEmpty: return "Report UrlEmpty";
    case ReportNotInitialize: return "Report NotInitialize";
    case ReportHttpBodyEmpty: return "Report HttpBodyEmpty";
    case ReportIsReportDataFalse: return "Report IsReportDataFalse";
    default: return "Unknown Report Error Code.";
  }
}

bool ReportJson::Init(const std::string& appId, std::string version) {
  _request.headers["X-Pindle-Appid"] = appId;
  _request.headers["Content-Type"] = "application/json";
  _request.headers["X-Pindle-Time"] = MillisecondsSince1970();
  if (!version.empty()) _request.headers["X-Pindle-Ver"] = version;
  HttpInit::InitHttp(&ReportJson::OnHttpTaskDone, HttpProgressFunc(), HttpInit_Async);
  return true;
}

void ReportJson::UnInit() { HttpInit::UnInit(); }

void ReportJson::Clear() { _data.clear(); }

std::string ReportJson::ToString(const Json::Value& value) {
  // The analytics service reads the styled layout; jsoncpp keeps the writer
  // for exactly this and marks it deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

Json::Value& ReportJson::GetData() { return _data; }

int ReportJson::Prepare() {
  if (!_isReportData) return ReportIsReportDataFalse;
  if (_request.url.empty()) return ReportUrlEmpty;
  if (_request.headers.empty()) return ReportNotInitialize;
  const Json::Value document = GetData();
  if (document.empty()) return ReportHttpBodyEmpty;
  _request.body = ToString(document);
  return ReportSuccess;
}

int ReportJson::PostAsync(HttpResponseInfoTag* response, const HttpTaskDoneFunction& done) {
  const int prepared = Prepare();
  if (prepared != ReportSuccess) return prepared;
  if (++g_reportCount < _reportThreshold) return ReportHttpReportCountLess;
  const int sent = SendAsync(response, done);
  g_reportCount = 0;
  return sent;
}

int ReportJson::SendAsync(HttpResponseInfoTag* response, const HttpTaskDoneFunction& done) {
  {
    std::lock_guard<std::mutex> lock(g_httpTaskDoneMutex);
    g_httpTaskDone = done;
  }
  const int result = HttpRequest::HttpPost_async(_request, response, done);
  Clear();
  return result < 0 ? ReportPostError : ReportSuccess;
}

void ReportJson::OnHttpTaskDone(const std::string& text1, const std::string& text2,
                                HttpTaskCode code, HttpResponseInfoTag* response) {
  HttpTaskDoneFunction done;
  {
    std::lock_guard<std::mutex> lock(g_httpTaskDoneMutex);
    done = g_httpTaskDone;
  }
  if (done) done(text1, text2, code, response);
}
