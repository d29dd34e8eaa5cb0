// Runs the flasher as a child ("check", then "update" when the frame has the
// old release), turns its result into the launcher's result and a usage
// record, and keeps the two results for the dialog.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/tallybook/tallybook.h"

// A status not known yet.
constexpr std::int32_t kStatusUnknown = 0x7FFFFFFF;

constexpr std::int32_t kFlasherWritten = 0x28E10000;
constexpr std::int32_t kFlasherOldRelease = 0x28E16534;
constexpr std::int32_t kFlasherCurrentRelease = 0x28E16541;

extern const std::string kEventCheck;
extern const std::string kEventUpdate;
extern const std::string kEventIsGax41;

// The counter INI: %ALLUSERSPROFILE%\vazuzuriDu41\config.ini.
std::string CounterIniPath();

// The application key: "AppKey" in [Settings] of the counter INI, else the
// built-in default. Never logged.
std::string ApplicationKey(const std::string& counterIni);

class GaxUpdater : public TallyBook {
 public:
  // Runs the flasher at path with the arguments ("check 60"); its result.
  using Runner = std::function<std::int32_t(const std::string& path, const std::string& arguments)>;

  // programFolder: where "vazuzuriDu41\QuietFlasher.exe" lies (the launcher's
  // own folder); counterIni: where UpdateSuccess is written.
  GaxUpdater(std::string programFolder, std::string counterIni);

  // Start-up: the usage records' key, and the machine serial number.
  void Init(const std::string& appKey);

  // Check, and update when due; the result table's return value.
  int CallGaxUpdater(bool dialogMode);

  // The result table: logs, records the usage and returns the return value.
  int AlanasyRetValues(std::int32_t code, const std::string& eventWord);

  // Runs a child with its output read on a pipe and logged; the flasher's
  // result from its last "result=" line, kStatusUnknown when there is none.
  std::int32_t StartProcessA(const std::string& path, const std::string& arguments);

  // A chunk of the child's output.
  void ReadPipeWork(std::string_view chunk);

  // Replaces the child runner (tests).
  void SetRunner(Runner runner) { runner_ = std::move(runner); }

  // The statuses: kStatusUnknown until known. A start that failed is known
  // too, with the value kStatusUnknown.
  std::atomic<std::int32_t> m_checkStatus{kStatusUnknown};
  std::atomic<std::int32_t> m_updateStatus{kStatusUnknown};
  std::atomic<bool> m_checkKnown{false};
  std::atomic<bool> m_updateKnown{false};
  std::string sn;

 private:
  std::string programFolder_;
  std::string counterIni_;
  Runner runner_;
  std::mutex outputMutex_;
  std::string output_;
};
