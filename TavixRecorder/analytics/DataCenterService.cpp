/*
 * Builds the analytics settings from the INI file, fills the common device properties at
 * construction and starts a thread that learns the machine id and MAC. Start subscribes each
 * handler to its hub message. A handler either stores a value for a later event or adds an event
 * and posts it under _eventMutex. While a report URL is set and the id is still unknown, posts are
 * held, and LearnMachineId sends them once it has set the common properties. Code that writes
 * properties takes _propertiesMutex before _eventMutex, in that order everywhere.
 */
#include "analytics/DataCenterService.h"

#include <cmath>
#include <limits>

#include "hub/RecordingsDrive.h"
#include "settings/Paths.h"

#include "settings/Tools.h"
#include "analytics/BaseInfoHelper.h"
#include "analytics/PindleReport.h"
#include "platform/log/logging.h"

namespace {

constexpr char kSection[] = "TavixRecorder";
constexpr char kReportPath[] = "/pindle/agent/api/app/v2/report";
constexpr char kBoardDefault[] = "ZavuVE";
constexpr char kReportVersion[] = "1.0";

// Returns false when the INI key cannot be read and leaves *value untouched, so a default the
// caller put there stays; the text read is converted from wide to ANSI.
bool ReadSetting(const char* key, std::string* value) {
  std::wstring text;
  if (!ReadIniString(AnsiToWide(GetIniFilePath()), AnsiToWide(kSection), AnsiToWide(key), &text)) {
    return false;
  }
  *value = WideToAnsi(text);
  return true;
}

// Trailing slashes and spaces are cut before the path is appended, so "srv/ " gives
// "srv/pindle/agent/api/app/v2/report". A server made only of slashes or spaces gives an empty
// URL, which means nothing is sent.
std::string ReportUrlOf(std::string server) {
  while (!server.empty() && (server.back() == '/' || server.back() == ' ')) server.pop_back();
  return server.empty() ? std::string() : server + kReportPath;
}

}  // namespace

AnalyticsSettings AnalyticsSettings::Read() {
  AnalyticsSettings settings;
  // The key counts as coming from the INI only when the read succeeds; otherwise the build's
  // default key is used.
  settings.appKeyFromIni = ReadSetting("PindleKey", &settings.appKey);
  if (!settings.appKeyFromIni) settings.appKey = TAVIX_PINDLE_DEFAULT_KEY;
  std::string server = TAVIX_PINDLE_DEFAULT_SERVER;
  // The result is ignored on purpose: when the read fails, server keeps the build default, and the
  // probe host below works the same way.
  ReadSetting("PindleServer", &server);
  settings.reportUrl = ReportUrlOf(server);
  settings.probeHost = TAVIX_PROBE_DEFAULT_HOST;
  ReadSetting("ProbeHost", &settings.probeHost);
  return settings;
}

// A mode outside the listed cases gives an empty string, which is then sent as the attribute
// value.
std::string ControlModeToString(const Property_ControlMode& mode) {
  switch (mode) {
    case UIController: return "UI控制器";
    case TrayMenu: return "托盘菜单";
    case PhysicalTray: return "物理托盘";
  }
  return {};
}

std::string StopModeToString(const Property_StopMode& mode) {
  switch (mode) {
    case ManualControl: return "手动控制";
    case SystemControl: return "系统控制";
  }
  return {};
}

void httpStateCallBack(const std::string& /*text1*/, const std::string& /*text2*/,
                       HttpTaskCode /*code*/, HttpResponseInfoTag* response) {
  if (response == nullptr) return;
  // The status, error and body are read from the copy, and the record is deleted at the end, so
  // nothing may use it after this callback returns.
  const HttpResponseInfoTag copy = *response;
  if (copy.status != 200) {
    TLOG(2) << copy.status;
    TLOG(2) << copy.error;
    TLOG(2) << copy.body;
  }
  delete response;
}

DataCenterService::DataCenterService(std::shared_ptr<MvpManager> mvpManager,
                                     DataCenterServiceOptions options)
    : _mvpManager(std::move(mvpManager)),
      _report(options.report != nullptr ? options.report : GetPindleReport()),
      _freeSpaceGB(options.freeSpaceGB ? std::move(options.freeSpaceGB)
                                       : std::function<double()>(FreeSpaceThroughItsDrive)) {
  // The settings are read once. The URL is set before Init, and where the key came from only
  // changes the log level.
  const AnalyticsSettings settings = AnalyticsSettings::Read();
  _report->SetUrl(settings.reportUrl);
  _report->Init(settings.appKey, kReportVersion);
  if (settings.appKeyFromIni) {
    TLOG(1) << "Read Ini Success.Use Pindle Key:";
  } else {
    TLOG(2) << "Read Ini Failed.Use Pindle Key:";
  }
  if (settings.reportUrl.empty()) TLOG(1) << "No analytics server set: usage events stay here";
  _report->_reportThreshold = 1;

  // An injected helper replaces the one built from the probe host setting. The four board
  // properties keep the default until the SN, type, Android and MCU messages replace them.
  _baseInfoHelper = options.machine ? std::move(options.machine)
                                    : std::make_shared<BaseInfoHelper>(settings.probeHost);
  _deviceProperties["device_brand"] = kBoardDefault;
  _deviceProperties["device_num"] = kBoardDefault;
  _deviceProperties["device_android"] = kBoardDefault;
  _deviceProperties["device_mcu"] = kBoardDefault;
  _deviceProperties["version"] = _baseInfoHelper->GetAPPVersion();
  _deviceProperties["device_language"] = _baseInfoHelper->GetPCLanguage();
  _deviceProperties["device_cpu"] = _baseInfoHelper->GetPCCPU();
  _deviceProperties["device_version"] = _baseInfoHelper->GetWindowsVersion();
  _deviceProperties["device_dpi"] = _baseInfoHelper->GetWindowsNowResolution();
  _deviceProperties["device_timezone"] = _baseInfoHelper->GetWindowsTimeLocal();
  // The probes wait on the network: the program's start-up does not.
  _machineIdThread = std::thread(&DataCenterService::LearnMachineId, this);
}

DataCenterService::~DataCenterService() {
  // Cancelling first lets the join finish within about a second instead of waiting on a probe. The
  // report client is uninitialized only after the thread that uses it has stopped.
  _baseInfoHelper->CancelProbes();
  if (_machineIdThread.joinable()) _machineIdThread.join();
  _lifetime.End();
  _report->UnInit();
}

void DataCenterService::LearnMachineId() {
  const std::string mac = _baseInfoHelper->GetCurrentWorkMac();
  const std::string tid = _baseInfoHelper->GetTid();
  // A cancelled probe means the destructor is waiting, so nothing is stored or posted from results
  // the cancel may have cut short.
  if (_baseInfoHelper->ProbesCancelled()) return;
  std::lock_guard<std::mutex> properties(_propertiesMutex);
  _deviceProperties["device_mac"] = mac;
  // This lock is taken after _propertiesMutex, the same order SetDeviceProperty uses, so the two
  // cannot deadlock.
  std::lock_guard<std::mutex> events(_eventMutex);
  _tid = tid;
  _machineIdKnown = true;
  _report->SetCommonProperties(_tid, _deviceProperties);
  // AddEvent already gave the held events to the report client, and _heldEvents only counts them.
  // A single post follows, logged as "held events".
  if (_heldEvents > 0) {
    TLOG(1) << "Machine id known, sending the " << _heldEvents << " events held for it";
    _heldEvents = 0;
    PostEventLocked("held events");
  }
}

bool DataCenterService::MachineIdKnown() {
  std::lock_guard<std::mutex> lock(_eventMutex);
  return _machineIdKnown;
}

void DataCenterService::Start() {
  auto& hub = *_mvpManager->_presenter;
  // Each handler is wrapped by _lifetime, so once the destructor ends it, a late message no longer
  // calls into this object.
  auto subscribe = [&](MvpType id, void (DataCenterService::*handler)(mvp::any)) {
    hub.Subscribe(id, _lifetime.Wrap([this, handler](mvp::any value) {
      (this->*handler)(std::move(value));
    }));
  };
  subscribe(Model_Model_ReportSN, &DataCenterService::OnMVPSN);
  subscribe(Model_Model_ReportDevType, &DataCenterService::OnMVPDevType);
  subscribe(Model_Model_ReportAndroidVersion, &DataCenterService::OnMVPAndroidVersion);
  subscribe(Model_Model_ReportMCUVersion, &DataCenterService::OnMVPMCUVersion);
  subscribe(ViewModel_Model_ReportRecorderStart, &DataCenterService::OnMVPRecorderStart);
  subscribe(Model_Model_ReportRecordingStart, &DataCenterService::OnMVPRecordingStart);
  subscribe(ViewModel_Model_ReportRecorderStart, &DataCenterService::OnMVPRecordingStart);
  subscribe(ViewModel_Model_ReportRecordingStop, &DataCenterService::OnMVPRecordingStop);
  subscribe(View_Model_ReportCleanDisk, &DataCenterService::OnMVPCleanDisk);
  subscribe(View_Model_ReportDiskSpaceNotice, &DataCenterService::OnMVPDiskSpaseNotice);
  subscribe(Model_Model_ReportSaveRecorded, &DataCenterService::OnMVPSaveRecorded);
  subscribe(Model_Model_ReportSaveRecordPlace, &DataCenterService::OnMVPSaveRecordPlace);
  subscribe(View_Model_ReportCancelSaveRecorded, &DataCenterService::OnMVPCancelSaveRecorded);
  subscribe(View_Model_ReportOpenRecorderFolder, &DataCenterService::OnMVPOpenRecorderFolder);
  subscribe(View_Model_ReportCancelCountdown, &DataCenterService::OnMVPCancelCountdown);
  subscribe(View_Model_SetRecordOptions, &DataCenterService::OnMVPChoseMic);
  subscribe(View_Model_ReportContinueRecord, &DataCenterService::OnMVPContinueRecorde);
  subscribe(View_Model_ReportRecoverRecord, &DataCenterService::OnMVPRecoverRecord);
}

void DataCenterService::PostEventLocked(const std::string& code) {
  // With no report URL there is nothing to wait for, so events are not held; with a URL they wait
  // for LearnMachineId.
  if (!_machineIdKnown && !_report->Request().url.empty()) {
    ++_heldEvents;
    TLOG(1) << "Report Event:" << code << " held until the machine id is known";
    return;
  }
  auto* response = new HttpResponseInfoTag();
  const int result = _report->PostAsync(response, httpStateCallBack);
  TLOG(1) << "Report Event:" << code << " " << ReportCodeToString(result);
  // Results 0 and 1 handed the record to the HTTP library, whose completion
  // frees it.
  if (result != ReportSuccess && result != ReportPostError) delete response;
}

void DataCenterService::ReportEvent(const std::string& code) {
  std::lock_guard<std::mutex> lock(_eventMutex);
  _report->AddEvent(code);
  TLOG(1) << "Event:" << code;
  PostEventLocked(code);
}

void DataCenterService::ReportEvent(const std::string& code, const std::string& name,
                                    const std::string& value) {
  std::lock_guard<std::mutex> lock(_eventMutex);
  // Only the attribute value is converted to UTF-8; the log shows the ANSI original.
  _report->AddEvent(code, name, AnsiToUtf8(value));
  TLOG(1) << "Event:" << code << " | Attributes:" << name << " - " << value;
  PostEventLocked(code);
}

void DataCenterService::ReportEvent(const std::string& code,
                                    const std::map<std::string, Json::Value>& attributes) {
  std::lock_guard<std::mutex> lock(_eventMutex);
  // The attributes are passed on as they are, with no conversion, so any text in them must already
  // be UTF-8.
  _report->AddEvent(code, attributes);
  PostEventLocked(code);
}

void DataCenterService::SetDeviceProperty(const char* key, const mvp::any& value) {
  // Only a string value is accepted; any other type is logged and dropped.
  const auto* text = mvp::any_cast<std::string>(&value);
  if (text == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  std::lock_guard<std::mutex> properties(_propertiesMutex);
  _deviceProperties[key] = *text;
  TLOG(1) << key << ":" << *text;
  std::lock_guard<std::mutex> events(_eventMutex);
  // Until the machine id is known its probes set the properties.
  if (_machineIdKnown) _report->SetCommonProperties(_tid, _deviceProperties);
}

void DataCenterService::OnMVPSN(mvp::any value) { SetDeviceProperty("device_num", value); }
void DataCenterService::OnMVPDevType(mvp::any value) { SetDeviceProperty("device_brand", value); }
void DataCenterService::OnMVPAndroidVersion(mvp::any value) {
  SetDeviceProperty("device_android", value);
}
void DataCenterService::OnMVPMCUVersion(mvp::any value) { SetDeviceProperty("device_mcu", value); }

void DataCenterService::OnMVPRecorderStart(mvp::any value) {
  const auto* mode = mvp::any_cast<Property_ControlMode>(&value);
  if (mode == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  ReportEvent("open_recording", "control_mode", ControlModeToString(*mode));
}

void DataCenterService::OnMVPRecordingStart(mvp::any value) {
  // Two kinds of message arrive here. A control mode is stored, and an empty (nullptr) value sends
  // "start_recording" with the stored mode. The mode is never cleared, so a later start without a
  // new mode reuses it; if none was ever stored, the attribute is empty.
  if (const auto* mode = mvp::any_cast<Property_ControlMode>(&value)) {
    std::lock_guard<std::mutex> lock(_eventMutex);
    _startControlMode = *mode;
    return;
  }
  if (mvp::any_cast<std::nullptr_t>(&value) == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(_eventMutex);
    if (_startControlMode) mode = ControlModeToString(*_startControlMode);
  }
  ReportEvent("start_recording", "control_mode", mode);
}

void DataCenterService::OnMVPRecordingStop(mvp::any value) {
  // Each non-empty message stores one attribute under its name and replaces any earlier value.
  // Text goes in as UTF-8 while the log shows the original.
  auto keep = [this](const char* name, Json::Value attribute, const std::string& logged) {
    TLOG(1) << "Set close_recording_temp[\"" << name << "\"] = " << logged;
    std::lock_guard<std::mutex> lock(_closeRecordingMutex);
    close_recording_temp[name] = std::move(attribute);
  };
  if (const auto* mode = mvp::any_cast<Property_ControlMode>(&value)) {
    const std::string text = ControlModeToString(*mode);
    keep("control_mode", Json::Value(AnsiToUtf8(text)), text);
  } else if (const auto* stop = mvp::any_cast<Property_StopMode>(&value)) {
    const std::string text = StopModeToString(*stop);
    keep("stop_mode", Json::Value(AnsiToUtf8(text)), text);
  } else if (const auto* time = mvp::any_cast<Property_RecordTime>(&value)) {
    // record_time is kept as a number, not as text.
    keep("record_time", Json::Value(time->_recordTime), std::to_string(time->_recordTime));
  } else if (const auto* size = mvp::any_cast<Property_FileSize>(&value)) {
    keep("file_size", Json::Value(AnsiToUtf8(size->_fileSize)), size->_fileSize);
  } else if (mvp::any_cast<std::nullptr_t>(&value) != nullptr) {
    // Each recording reports only what was collected for it.
    std::map<std::string, Json::Value> attributes;
    {
      std::lock_guard<std::mutex> lock(_closeRecordingMutex);
      attributes.swap(close_recording_temp);
    }
    ReportEvent("close_recording", attributes);
  } else {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
  }
}

double DataCenterService::FreeSpaceThroughItsDrive() {
  // The drive's owner runs GetMyDiskFreeSpace for the configured recordings folder; an empty
  // answer becomes NaN.
  const auto answer = RecordingsDrive::Instance().Call<double>(
      GetConfiguredRecorderFolderA(), "free space for a usage event",
      [] { return GetMyDiskFreeSpace(); });
  return answer ? *answer.value : std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::string> DataCenterService::FreeSpaceClass() const {
  const double freeSpace = _freeSpaceGB();
  if (std::isnan(freeSpace)) return std::nullopt;
  // Any value that is not NaN and is 1.0 or more falls in the first class: 2.5 gives "<3G&>=1G"
  // and 0.4 gives "<1G".
  return std::string(freeSpace >= 1.0 ? "<3G&>=1G" : "<1G");
}

// Both disk messages ignore their value and report the free-space class at the moment they arrive.
void DataCenterService::OnMVPCleanDisk(mvp::any /*value*/) {
  ReportFreeSpaceEvent("clean_disk");
}

void DataCenterService::OnMVPDiskSpaseNotice(mvp::any /*value*/) {
  ReportFreeSpaceEvent("disk_space_notice");
}

void DataCenterService::ReportFreeSpaceEvent(const char* event) {
  const std::optional<std::string> space = FreeSpaceClass();
  if (!space) {
    // A class guessed would be a wrong figure in the reports.
    TLOG(2) << "the recordings' drive does not answer, the event is not reported: " << event;
    return;
  }
  ReportEvent(event, "space_size", *space);
}

void DataCenterService::OnMVPSaveRecorded(mvp::any value) {
  // A string stores the file size, and an empty (nullptr) message sends "save_recorded" with the
  // last stored size. That size is never cleared, and it is empty if no size came.
  if (const auto* size = mvp::any_cast<std::string>(&value)) {
    std::lock_guard<std::mutex> lock(_eventMutex);
    _savedFileSize = *size;
    return;
  }
  if (mvp::any_cast<std::nullptr_t>(&value) == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  std::string size;
  {
    std::lock_guard<std::mutex> lock(_eventMutex);
    size = _savedFileSize;
  }
  ReportEvent("save_recorded", "file_size", size);
}

void DataCenterService::OnMVPSaveRecordPlace(mvp::any value) {
  const auto* path = mvp::any_cast<std::string>(&value);
  if (path == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  // The path is sent as given and converted to UTF-8 by ReportEvent; the event and attribute names
  // go out exactly as written here.
  ReportEvent("save_palce", "palce", *path);
}

// These events carry no attribute, and the message value is ignored.
void DataCenterService::OnMVPCancelSaveRecorded(mvp::any /*value*/) {
  ReportEvent("cancel_recorded");
}

void DataCenterService::OnMVPOpenRecorderFolder(mvp::any /*value*/) { ReportEvent("open_file"); }

void DataCenterService::OnMVPCancelCountdown(mvp::any /*value*/) {
  ReportEvent("cancel_recorded_button");
}

void DataCenterService::OnMVPChoseMic(mvp::any value) {
  const auto* options = mvp::any_cast<RecordOptions>(&value);
  if (options == nullptr) {
    TLOG(3) << "type error:" << mvp::held_type_name(value);
    return;
  }
  // _useDefaultMic picks one of two fixed texts for the attribute.
  ReportEvent("choose_mic", "mic_option", options->_useDefaultMic ? "默认" : "非默认");
}

void DataCenterService::OnMVPContinueRecorde(mvp::any /*value*/) { ReportEvent("continue_record"); }

void DataCenterService::OnMVPRecoverRecord(mvp::any /*value*/) { ReportEvent("recover_record"); }
