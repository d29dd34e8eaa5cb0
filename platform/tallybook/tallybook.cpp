/*
 * Appends usage records as JSON lines. AccumulateDictionary works under the object's mutex and
 * drops records until Init has stored the version and flag. It finds the record file beside the
 * current log file, builds the line from escaped strings and a local timestamp, and appends it
 * with one write. RecordFile is looked up for each record, so records follow the log file.
 */
#include "platform/tallybook/tallybook.h"

#include <cstdio>
#include <ctime>

#include "platform/fs/paths.h"
#include "platform/log/logging.h"

namespace {

void AppendJsonString(std::string* out, const std::string& text) {
  out->push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
          *out += escaped;
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Local time from year to seconds in the form YYYY-MM-DDTHH:MM:SS, with no zone written.
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

TallyBook::TallyBook() = default;
TallyBook::~TallyBook() = default;

void TallyBook::Init(std::string appKey, std::string version, unsigned flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  appKey_ = std::move(appKey);
  version_ = std::move(version);
  flag_ = static_cast<int>(flag);
  initialised_ = 1;
}

std::string TallyBook::RecordFile() {
  const std::string logFile = platform::log::CurrentLogFile();
  // An empty result at any step here leaves the caller to drop the record.
  if (logFile.empty()) return {};
  std::string file;
  if (!platform::fs::JoinPath(platform::fs::ParentPath(logFile), "tallybook.jsonl", &file)) return {};
  return platform::fs::ToNativePath(file).value_or(std::string());
}

void TallyBook::AccumulateDictionary(std::string event,
                                     std::list<std::pair<std::string, std::string>> attributes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialised_ == 0) return;
  const std::string file = RecordFile();
  if (file.empty()) return;
  std::string line = "{\"time\":";
  AppendJsonString(&line, LocalTimeText());
  line += ",\"version\":";
  AppendJsonString(&line, version_);
  line += ",\"flag\":" + std::to_string(flag_) + ",\"event\":";
  AppendJsonString(&line, event);
  line += ",\"attributes\":{";
  bool first = true;
  for (const auto& [name, value] : attributes) {
    if (!first) line.push_back(',');
    first = false;
    AppendJsonString(&line, name);
    line.push_back(':');
    AppendJsonString(&line, value);
  }
  line += "}}\n";
  // One write of the whole line in append mode: records never interleave.
  if (std::FILE* out = std::fopen(file.c_str(), "ae")) {
    // A buffer one byte longer than the line keeps fwrite from flushing partway, so the line
    // leaves in one write at fclose; "e" opens the file close-on-exec.
    std::setvbuf(out, nullptr, _IOFBF, line.size() + 1);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}
