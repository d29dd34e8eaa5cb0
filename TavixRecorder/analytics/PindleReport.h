// The analytics service's document: common properties "$cp" and the events
// not yet sent "$sp".
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "analytics/ReportJson.h"

class PindleReport : public ReportJson {
 public:
  // Events kept while none can be sent; older ones are dropped.
  static constexpr std::size_t kMaxHeldEvents = 1000;

  PindleReport() = default;
  ~PindleReport() override = default;

  // False, and nothing changes, when properties hold "$tid".
  bool SetCommonProperties(const std::string& tid,
                           const std::map<std::string, std::string>& properties);

  // False, and nothing is added, when the attributes hold "$code" or "$ts".
  bool AddEvent(const std::string& code);
  bool AddEvent(const std::string& code, const std::string& name, const std::string& value);
  bool AddEvent(const std::string& code, const std::map<std::string, std::string>& attributes);
  bool AddEvent(const std::string& code, const std::map<std::string, Json::Value>& attributes);

  void Clear() override;
  Json::Value& GetData() override;

 private:
  Json::Value _events;
  std::size_t _droppedEvents = 0;
};

// The process's client.
PindleReport* GetPindleReport();
