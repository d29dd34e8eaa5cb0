/*
 * Runs the flasher child once or twice and turns its status into the launcher's result.
 * CallGaxUpdater builds the flasher path and runs "check N" through runner_, which is
 * StartProcessA unless SetRunner replaced it. Only when the check reports kFlasherOldRelease does
 * it run "update N". Each raw status is stored in an atomic status/known pair, then
 * AlanasyRetValues looks it up in kResults to pick a log level, add a usage record through
 * AccumulateDictionary and choose the return value. StartProcessA collects the child's output
 * through ReadPipeWork under outputMutex_ and parses the last result line of that output.
 */
#include "UpgraderGxaTo41/GaxUpdater.h"

#include <cstring>
#include <list>
#include <sstream>
#include <utility>
#include <vector>

#include "UpgraderGxaTo41/UpdateCounter.h"
#include "platform/fs/paths.h"
#include "platform/hostprobe/hostprobe.h"
#include "platform/ini/profile.h"
#include "platform/log/logging.h"
#include "platform/process/piped_run.h"
#include "platform/process/result_line.h"

// Event words that key the usage record: kEventCheck when the check ended the run, kEventUpdate
// for an update's status, kEventIsGax41 when the check found kFlasherCurrentRelease.
const std::string kEventCheck = "check";
const std::string kEventUpdate = "update";
const std::string kEventIsGax41 = "isgax41";

namespace {

constexpr char kDefaultApplicationKey[] = "c05f8b3e2a917d46e0b5a8c3f2d1e7b94a6c0d58";

// text is logged and recorded as retType, and level is the log level; returnsCode makes
// AlanasyRetValues return the raw code instead of returnValue.
struct ResultRow {
  std::int32_t code;
  const char* text;
  int level;
  int returnValue;
  bool returnsCode;
};

// For example, 0x28E10003 has returnsCode set, so 0x28E10003 itself is returned, while 0x28E10004
// returns -4; a code missing here is returned unchanged with the text "Nohandle_Ret".
const ResultRow kResults[] = {
    {0x1FF70000, "Failed_IsVqType", 2, 2, false},
    {0x28E10000, "Success_VazuzuriDu41", 1, 0, false},
    {0x28E10003, "Failed_TypeNotInList", 3, 0, true},
    {0x28E10004, "Failed_TransferError", 3, -4, false},
    {0x28E10005, "Failed_SwitchDfuTimeOut", 3, -3, false},
    {0x28E10006, "Failed_NotFindFirmware", 3, -2, false},
    // The flasher found the frame in DFU mode at every attempt and gave up.
    {0x28E10007, "Failed_StaysInDfu", 3, -5, false},
    {0x28E16534, "Found_Version34", 1, 0, true},
    {0x28E16541, "Hasbeen_VazuzuriDu41", 2, 1, false},
    {-2, "Failed_ParamError", 3, -2, false},
    {-1, "Failed_NotFindTouch", 3, -1, false},
};

// Splits on runs of whitespace without honouring quotes, so "check 300" becomes {"check", "300"}
// and an empty string gives an empty list.
std::vector<std::string> SplitArguments(const std::string& arguments) {
  std::vector<std::string> list;
  std::istringstream words(arguments);
  for (std::string word; words >> word;) list.push_back(word);
  return list;
}

}  // namespace

std::string CounterIniPath() {
  const std::string folder = platform::fs::GetKnownFolder(platform::fs::KnownFolder::AllUsersProfile);
  std::string path;
  // An empty result means there is no INI: ApplicationKey then uses the default and
  // WriteCounterValue writes nothing.
  if (!platform::fs::JoinPath(folder, "vazuzuriDu41\\config.ini", &path)) return {};
  return path;
}

std::string ApplicationKey(const std::string& counterIni) {
  if (counterIni.empty()) return kDefaultApplicationKey;
  return platform::ini::GetString(counterIni, "Settings", "AppKey", kDefaultApplicationKey, 256);
}

GaxUpdater::GaxUpdater(std::string programFolder, std::string counterIni)
    : programFolder_(std::move(programFolder)), counterIni_(std::move(counterIni)) {
  // Every run in CallGaxUpdater goes through runner_, so a runner set with SetRunner replaces the
  // real child.
  runner_ = [this](const std::string& path, const std::string& arguments) {
    return StartProcessA(path, arguments);
  };
}

void GaxUpdater::Init(const std::string& appKey) {
  TLOG(1) << "excute !";
  TallyBook::Init(appKey, "3.0", 1);
  sn = HostProbe::GetPcSn();
  TLOG(1) << "sn:" << sn;
}

int GaxUpdater::CallGaxUpdater(bool dialogMode) {
  std::string path;
  if (!platform::fs::JoinPath(programFolder_, "vazuzuriDu41\\QuietFlasher.exe", &path)) {
    path = "vazuzuriDu41\\QuietFlasher.exe";
  }
  TLOG(1) << "path :" << path;
  // The second word of both commands: "300" in dialog mode, "60" from the command line.
  const std::string count = dialogMode ? "300" : "60";

  const std::int32_t check = runner_(path, "check " + count);
  // The status is stored before the known flag is set, so a reader that sees m_checkKnown true, as
  // UpdateUI and Decided do, also reads this status.
  m_checkStatus.exchange(check);
  m_checkKnown.store(true);
  TLOG(1) << "m_checkStatus:" << check;
  // Any status other than the two releases, including kStatusUnknown from a failed start, ends the
  // run under kEventCheck without an update.
  if (check == kFlasherCurrentRelease) return AlanasyRetValues(check, kEventIsGax41);
  if (check != kFlasherOldRelease) return AlanasyRetValues(check, kEventCheck);

  const std::int32_t update = runner_(path, "update " + count);
  m_updateStatus.exchange(update);
  m_updateKnown.store(true);
  TLOG(1) << "Found34Touch，m_updateStatus:" << update;
  return AlanasyRetValues(update, kEventUpdate);
}

int GaxUpdater::AlanasyRetValues(std::int32_t code, const std::string& eventWord) {
  TLOG(1) << "excute!";
  const ResultRow* row = nullptr;
  for (const auto& candidate : kResults) {
    // The codes in kResults are distinct, so at most one row matches even without a break.
    if (candidate.code == code) row = &candidate;
  }
  const std::string text = row != nullptr ? row->text : "Nohandle_Ret";
  if (row == nullptr) {
    TLOG(1) << "No handle ,ret:" << code;
  } else if (code == kFlasherWritten) {
    TLOG(row->level) << "Success_VazuzuriDu41 ";
  } else {
    TLOG(row->level) << text;
  }
  // A check of a frame at release 0 returns the same code: only a written
  // image counts as an upgrade done.
  if (code == kFlasherWritten && eventWord == kEventUpdate) {
    // AdmitDialogRun reads this flag and refuses every later dialog run once it is 1.
    WriteCounterValue(counterIni_, "UpdateSuccess", 1);
  }
  const std::string value = std::to_string(code);
  // For sn "X" and code 0x28E10004, retValue is "685834244" and record is "X:685834244".
  AccumulateDictionary(eventWord, {{"retType", text},
                                   {"retValue", value},
                                   {"sn", sn},
                                   {"record", sn + ":" + value}});
  // Codes missing from the table, kStatusUnknown among them, are returned as they came.
  if (row == nullptr || row->returnsCode) return code;
  return row->returnValue;
}

void GaxUpdater::ReadPipeWork(std::string_view chunk) {
  TLOG(1) << chunk;
  std::lock_guard<std::mutex> lock(outputMutex_);
  // The mutex keeps these appends apart from the clear and the swap in StartProcessA.
  output_.append(chunk.data(), chunk.size());
}

std::int32_t GaxUpdater::StartProcessA(const std::string& path, const std::string& arguments) {
  TLOG(1) << "excute:" << path << " " << arguments;
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // Clearing first keeps an earlier run's output out of this run's result line.
    output_.clear();
  }
  platform::process::PipedRunHandlers handlers;
  handlers.onChunk = [this](std::string_view chunk) { ReadPipeWork(chunk); };
  handlers.onOutputEnd = [] { TLOG(1) << "ReadFile is over !"; };
  const auto run = platform::process::RunWithPipedOutput(path, SplitArguments(arguments), handlers);
  if (!run.started) {
    TLOG(3) << "CreateProcessA failed ! " << "path:" << path << ",param:" << arguments
            << ", lasterror:" << run.startError << " (" << std::strerror(run.startError) << ")";
    return kStatusUnknown;
  }
  if (!run.outputCaptured) TLOG(2) << "CreatePipe failed! !";
  std::string output;
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    // The swap takes the whole buffer under the lock and leaves output_ empty.
    output.swap(output_);
  }
  // A result line wins whatever the exit status or signal was.
  if (const auto result = platform::process::LastResultLine(output)) return *result;
  if (run.exited) {
    TLOG(2) << "no result line from the flasher, exit status:" << run.exitCode;
  } else {
    TLOG(2) << "no result line from the flasher, ended by signal:" << run.signalNumber;
  }
  return kStatusUnknown;
}
