// The log line of the media and MQTT libraries. They write no log files of
// their own: each library keeps one process-wide callback, and every line it
// logs is a short-lived record handed to that callback when it ends. A library
// whose callback is not set logs nothing.
//
//   platform::log::LogCallbackSlot g_logSlot;   // one per library
//   platform::log::LogRecord(g_logSlot, "src\\mix\\MixerImpl", __LINE__,
//                            __PRETTY_FUNCTION__, 1, nullptr).stream() << "text";
#pragma once

#include <atomic>
#include <sstream>
#include <string>

#include "platform/log/log_callback.h"
#include "platform/log/logging.h"

namespace platform::log {

// Set while other threads log, so it is atomic; each record reads it once.
class LogCallbackSlot {
 public:
  void Set(LogCallback callback) { callback_.store(callback, std::memory_order_release); }
  LogCallback Get() const { return callback_.load(std::memory_order_acquire); }

 private:
  std::atomic<LogCallback> callback_{nullptr};
};

class LogRecord {
 public:
  // The callback is the one set when the record is made: one set later does
  // not get this record. The context is accepted for the callers' sake only.
  LogRecord(const LogCallbackSlot& slot, const char* file, int line, const char* function,
            int level, const void* /*context*/)
      : file_(file ? file : ""),
        line_(line),
        function_(function ? function : ""),
        level_(level),
        callback_(slot.Get()) {}

  ~LogRecord() {
    if (callback_ == nullptr) return;
    try {
      const std::string text = stream_.str();
      const std::string function = ShortFunctionName(function_.c_str());
      callback_(file_.c_str(), line_, function.c_str(), level_, text.c_str());
    } catch (...) {
      // Nothing leaves a log line.
    }
  }

  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  std::string file_;
  int line_;
  std::string function_;
  int level_;
  LogCallback callback_;
  std::ostringstream stream_;
};

}  // namespace platform::log
