// The usage-report client's base classes: the request record and the
// batching state (ReportBase), and the JSON document with its headers and the
// posting (ReportJson). The client has no lock: its one user serialises calls.
#pragma once

#include <functional>
#include <string>

#include <json/json.h>

#include "platform/webcall/webcall.h"

using HttpTaskDoneFunction =
    std::function<void(const std::string&, const std::string&, HttpTaskCode, HttpResponseInfoTag*)>;

// Results of ReportJson::Prepare and ReportJson::PostAsync.
enum ReportCode {
  ReportSuccess = 0,
  ReportPostError = 1,
  ReportHttpReportCountLess = 2,
  ReportUrlEmpty = 3,
  ReportNotInitialize = 4,
  ReportHttpBodyEmpty = 5,
  ReportIsReportDataFalse = 6,
};

std::string ReportCodeToString(int code);

class ReportBase {
 public:
  ReportBase() = default;
  virtual ~ReportBase() = default;
  ReportBase(const ReportBase&) = delete;
  ReportBase& operator=(const ReportBase&) = delete;

  virtual bool Init() { return false; }

  // The endpoint; empty: nothing is sent (code 3).
  void SetUrl(const std::string& url) { _request.url = url; }
  const HttpRequestInfo& Request() const { return _request; }

  // Posts that make one send.
  int _reportThreshold = 10;

 protected:
  // The HTTP library copies the record at every post and owns the copy until
  // the post completes, so no copy is kept here.
  HttpRequestInfo _request;
  bool _isReportData = true;
};

class ReportJson : public ReportBase {
 public:
  ReportJson() = default;
  ~ReportJson() override = default;

  using ReportBase::Init;

  // Sets the request headers and starts the HTTP library; always true.
  virtual bool Init(const std::string& appId, std::string version);
  virtual void UnInit();
  virtual void Clear();
  virtual std::string ToString(const Json::Value& value);
  virtual Json::Value& GetData();

  // One post: Prepare, count it against the threshold, send. The response
  // record goes to `done` exactly once when the result is 0 or 1.
  int PostAsync(HttpResponseInfoTag* response, const HttpTaskDoneFunction& done);
  int Prepare();
  int SendAsync(HttpResponseInfoTag* response, const HttpTaskDoneFunction& done);

  // Registered with the HTTP library for posts that come without a completion.
  static void OnHttpTaskDone(const std::string& text1, const std::string& text2, HttpTaskCode code,
                             HttpResponseInfoTag* response);

 protected:
  Json::Value _data;
};
