// Turns hub messages about the recorder's use into usage events and hands
// each to the report client at once. Handlers run where the message is
// delivered; one thread of its own learns the machine id (its probes may take
// seconds), and events wait for it as they wait for a server.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <json/json.h>

#include "hub/MvpManager.h"
#include "windows/ViewLifetime.h"
#include "hub/MvpType.h"
#include "platform/webcall/webcall.h"

class BaseInfoHelper;
class PindleReport;

struct DataCenterServiceOptions {
  // The report client; empty: GetPindleReport().
  PindleReport* report = nullptr;
  // The machine information; empty: one with the "ProbeHost" setting.
  std::shared_ptr<BaseInfoHelper> machine;
  // Free space in GB, -1.0 when unknown; empty: GetMyDiskFreeSpace.
  std::function<double()> freeSpaceGB;
};

// The settings of the analytics, from the recorder's INI file (section
// "TavixRecorder") with the build's defaults.
struct AnalyticsSettings {
  std::string appKey;      // "PindleKey"; never logged
  bool appKeyFromIni = false;
  std::string reportUrl;   // "PindleServer" + the report path; empty: nothing is sent
  std::string probeHost;   // "ProbeHost"
  static AnalyticsSettings Read();
};

class DataCenterService {
 public:
  explicit DataCenterService(std::shared_ptr<MvpManager> mvpManager,
                             DataCenterServiceOptions options = DataCenterServiceOptions());
  ~DataCenterService();
  DataCenterService(const DataCenterService&) = delete;
  DataCenterService& operator=(const DataCenterService&) = delete;

  void Start();

  // Whether the machine id is known, so events go out as they come.
  bool MachineIdKnown();

  void OnMVPSN(mvp::any value);
  void OnMVPDevType(mvp::any value);
  void OnMVPAndroidVersion(mvp::any value);
  void OnMVPMCUVersion(mvp::any value);
  void OnMVPRecorderStart(mvp::any value);
  void OnMVPRecordingStart(mvp::any value);
  void OnMVPRecordingStop(mvp::any value);
  void OnMVPCleanDisk(mvp::any value);
  void OnMVPDiskSpaseNotice(mvp::any value);
  void OnMVPSaveRecorded(mvp::any value);
  void OnMVPSaveRecordPlace(mvp::any value);
  void OnMVPCancelSaveRecorded(mvp::any value);
  void OnMVPOpenRecorderFolder(mvp::any value);
  void OnMVPCancelCountdown(mvp::any value);
  void OnMVPChoseMic(mvp::any value);
  void OnMVPContinueRecorde(mvp::any value);
  void OnMVPRecoverRecord(mvp::any value);

 private:
  // The probes, on _machineIdThread: the id and the working adapter's MAC
  // join the common properties, and the events held meanwhile go out.
  void LearnMachineId();
  void SetDeviceProperty(const char* key, const mvp::any& value);
  // Adds the event, posts it and logs the outcome; _eventMutex held.
  void PostEventLocked(const std::string& code);
  void ReportEvent(const std::string& code);
  void ReportEvent(const std::string& code, const std::string& name, const std::string& value);
  void ReportEvent(const std::string& code, const std::map<std::string, Json::Value>& attributes);
  // Nothing when the recordings' drive does not answer.
  std::optional<std::string> FreeSpaceClass() const;
  void ReportFreeSpaceEvent(const char* event);
  // Asked of the recordings' drive through its owner, never directly: NaN
  // when it does not answer.
  static double FreeSpaceThroughItsDrive();

  std::shared_ptr<MvpManager> _mvpManager;
  std::mutex _propertiesMutex;
  std::mutex _eventMutex;
  std::mutex _closeRecordingMutex;
  std::map<std::string, std::string> _deviceProperties;
  std::optional<Property_ControlMode> _startControlMode;
  // Attributes of the next "close_recording"; emptied when it is sent.
  std::map<std::string, Json::Value> close_recording_temp;
  std::string _savedFileSize;
  std::shared_ptr<BaseInfoHelper> _baseInfoHelper;
  PindleReport* _report;
  // Guarded by _eventMutex.
  std::string _tid;
  bool _machineIdKnown = false;
  std::size_t _heldEvents = 0;
  std::thread _machineIdThread;
  std::function<double()> _freeSpaceGB;
  // Ended first in the destructor: no handler reaches the service after it.
  ViewLifetime _lifetime;
};

// The completion of every post: logs a status other than 200 and frees the
// response record.
void httpStateCallBack(const std::string& text1, const std::string& text2, HttpTaskCode code,
                       HttpResponseInfoTag* response);

std::string ControlModeToString(const Property_ControlMode& mode);
std::string StopModeToString(const Property_StopMode& mode);
