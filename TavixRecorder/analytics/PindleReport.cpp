/*
 * Builds the analytics document that ReportJson posts. SetCommonProperties puts a "$tid" and the
 * caller's properties under "$cp". Every AddEvent overload funnels into the Json::Value one, which
 * stamps "$code" and "$ts" and appends to a held list capped at kMaxHeldEvents. GetData copies
 * that list under "$sp" on each read, and Clear empties only the list, so "$cp" survives a send.
 * GetPindleReport hands out one process-wide instance.
 */
#include "analytics/PindleReport.h"

#include <chrono>

#include "platform/log/logging.h"

namespace {

Json::Int64 MillisecondsSince1970() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool PindleReport::SetCommonProperties(const std::string& tid,
                                       const std::map<std::string, std::string>& properties) {
  // Checked before anything is built, so a refused call leaves the earlier "$cp" in place; an
  // accepted one replaces it whole.
  if (properties.count("$tid") != 0) return false;
  Json::Value common(Json::objectValue);
  common["$tid"] = tid;
  for (const auto& [key, value] : properties) common[key] = value;
  _data["$cp"] = common;
  return true;
}

bool PindleReport::AddEvent(const std::string& code) {
  return AddEvent(code, std::map<std::string, std::string>());
}

bool PindleReport::AddEvent(const std::string& code, const std::string& name,
                            const std::string& value) {
  return AddEvent(code, std::map<std::string, std::string>{{name, value}});
}

bool PindleReport::AddEvent(const std::string& code,
                            const std::map<std::string, std::string>& attributes) {
  std::map<std::string, Json::Value> values;
  for (const auto& [name, value] : attributes) values.emplace(name, Json::Value(value));
  return AddEvent(code, values);
}

bool PindleReport::AddEvent(const std::string& code,
                            const std::map<std::string, Json::Value>& attributes) {
  if (attributes.count("$code") != 0 || attributes.count("$ts") != 0) return false;
  Json::Value event(Json::objectValue);
  event["$code"] = code;
  event["$ts"] = MillisecondsSince1970();
  for (const auto& [name, value] : attributes) event[name] = value;
  // Stays null until the first event, so a document read before any event carries "$sp" as null.
  if (_events.isNull()) _events = Json::Value(Json::arrayValue);
  // Events pile up only while nothing can be sent (no endpoint): keep the newest.
  if (_events.size() >= kMaxHeldEvents) {
    Json::Value dropped;
    // With 1000 held, the next event drops index 0 and the list stays at 1000. The counter goes
    // from 0 to 1 and logs, then logs again once it reaches 1001.
    _events.removeIndex(0, &dropped);
    // The first drop and then one line a thousand, not one per event.
    if (_droppedEvents++ % kMaxHeldEvents == 0) {
      TLOG(2) << "Report events held back beyond " << kMaxHeldEvents << ", dropped "
              << _droppedEvents << " so far, the latest:" << dropped["$code"].asString();
    }
  }
  _events.append(event);
  return true;
}

void PindleReport::Clear() {
  // Once there were events, an emptied list stays an array.
  if (!_events.isNull()) _events = Json::Value(Json::arrayValue);
}

Json::Value& PindleReport::GetData() {
  _data["$sp"] = _events;
  return _data;
}

PindleReport* GetPindleReport() {
  // Constructed on the first call; later calls return the same object.
  static PindleReport report;
  return &report;
}
