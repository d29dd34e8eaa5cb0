// The logging library: glog-style records with the function name, written
// whole into the program's log files.
//
//   TLOG(1) << "text " << 42;
//
// Severities: 0 detail, 1 information, 2 warning, 3 error. No severity ends the
// program. Before InitLogger every record goes to standard error.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "tavix_platform_export.h"

namespace google {

class TAVIX_PLATFORM_EXPORT LogMessage {
 public:
  LogMessage(const char* file, int line, const char* function, int severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  const char* function_;
  int severity_;
  std::ostringstream stream_;
};

}  // namespace google

// Sets the log up: records go to "<folder>/<programName>_<start time>_<pid>.log"
// (start time as YYYYMMDD-HHMMSS). The folder may be given in the Windows form
// ("%APPDATA%\x\logs" expanded, with backslashes) and is created when missing.
// maxFileSizeKiB bounds one file: past it the next file of the run is
// "..._<pid>.1.log", then ".2.log" and so on. maxFiles bounds the files of
// this program kept in the folder, the least recently written going first;
// 0 means no bound. Another call closes the current file and starts over.
// Returns 0 on success, -1 when the folder cannot be used: records then go to
// standard error, and the file is tried again at most once a second.
// Standard error hears one line (with the path and the system's reason) when
// no file can be made or the file refuses records, and one when records go
// into a file again; records a file refused are lost, and that line counts
// them. A record the disk took only in part is cut off again.
TAVIX_PLATFORM_EXPORT int InitLogger(const std::string& programName,
                                     const std::string& folder,
                                     const unsigned& maxFileSizeKiB,
                                     const unsigned& maxFiles);

// The sink the media and MQTT libraries receive as their log callback.
extern "C" TAVIX_PLATFORM_EXPORT void MlogHappened(const char* file, int line,
                                                   const char* function,
                                                   int level,
                                                   const char* message);

namespace platform::log {

// "void Foo::Bar(int) const" -> "Foo::Bar"; lambdas keep their enclosing name.
TAVIX_PLATFORM_EXPORT std::string ShortFunctionName(const char* prettyFunction);

// Detail records (severity 0 and below: frequent, repeated events) are
// written only while switched on, off at start: at hundreds a second they
// would rotate a long run's start-up and error records out of its log.
TAVIX_PLATFORM_EXPORT void SetDetailRecords(bool on);

// One record written from a fatal signal's handler, which may have stopped
// this thread inside the allocator or inside another record: it takes no lock
// and allocates nothing, and goes where TLOG's records go, in their form. The
// local time uses the zone offset of the latest ordinary record (a handler may
// not ask for the zone); text past 1 KiB is cut. A record the log file
// refuses goes to standard error.
TAVIX_PLATFORM_EXPORT void WriteRecordInSignalHandler(const char* file, int line,
                                                      const char* function, int severity,
                                                      const char* text) noexcept;

// Ends logging to files and goes back to standard error (tests).
TAVIX_PLATFORM_EXPORT void ShutdownLogger();

// The file the logger writes now, empty before InitLogger.
TAVIX_PLATFORM_EXPORT std::string CurrentLogFile();

}  // namespace platform::log

#define TLOG(severity) \
  ::google::LogMessage(__FILE__, __LINE__, __PRETTY_FUNCTION__, (severity)).stream()

// TLOG for a fatal signal's handler: a fixed text, see WriteRecordInSignalHandler.
#define TLOG_IN_SIGNAL_HANDLER(severity, text)                                             \
  ::platform::log::WriteRecordInSignalHandler(__FILE__, __LINE__, __PRETTY_FUNCTION__, \
                                              (severity), (text))
