/*
 * Keeps a process-wide list of simulated crash-handler initialisations, so tests can read or clear
 * it; a mutex serialises all three functions.
 */
#include <mutex>

#include "platform/crash/backends.h"

namespace platform::crash {
namespace {

std::mutex callsLock;
std::vector<SimulatedInitCall>& Calls() {
  static std::vector<SimulatedInitCall> calls;
  return calls;
}

}  // namespace

int RecordSimulatedInit(const wchar_t* dumpFolder, const faultbox::CrashReportInfo& info,
                        faultbox::DumpCallback onDump) {
  std::lock_guard<std::mutex> hold(callsLock);
  // A null dumpFolder is stored as an empty string; every call is recorded, duplicates included.
  Calls().push_back({dumpFolder ? std::wstring(dumpFolder) : std::wstring(), info, onDump});
  return 0;
}

std::vector<SimulatedInitCall> SimulatedInitCalls() {
  std::lock_guard<std::mutex> hold(callsLock);
  return Calls();
}

void ClearSimulatedInitCalls() {
  std::lock_guard<std::mutex> hold(callsLock);
  Calls().clear();
}

}  // namespace platform::crash
