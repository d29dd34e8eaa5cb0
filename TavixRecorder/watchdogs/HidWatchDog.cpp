/*
 * Bridges the board's microcontroller and the hub using 64-byte HID reports. HidRecvDataHandle
 * runs on the device library's thread and checks each report's size and main command. Button
 * presses become recording requests on the hub, and information answers are stored and reported to
 * the hub. OnMVPSentMCUResponse queues state reports, and the heartbeat worker sends them in order
 * alongside its periodic heartbeat. The last state that is neither an acknowledgement nor a
 * heartbeat is remembered, so HidFindKovaloDeviceHandle can resend it when the board reappears.
 * Start wires everything once; Stop unregisters the callbacks, then stops the library, then the
 * heartbeat.
 */
#include "watchdogs/HidWatchDog.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "platform/hid/AttachNotifier.h"
#include "platform/log/logging.h"
#include "settings/ProfileSettings.h"

namespace {

// Every report in both directions has exactly this length; an incoming report of any other length
// is dropped before any byte is read.
constexpr int kReportSize = 64;
constexpr unsigned char kReportId = 0xFB;
constexpr unsigned char kMainCommand = 0x2B;
// The payload starts at byte 5, so at most 64 - 5 = 59 payload bytes fit. A larger length byte
// would read past the report.
constexpr int kMaxPayload = kReportSize - 5;
// SentMCUResponse stops retrying a state report after this many failed writes.
constexpr int kStateReportTries = 5;
// Pause between consecutive information requests. With five requests the loop sleeps four times,
// about 400 ms in all, on the thread that found the board.
constexpr auto kInfoRequestGap = std::chrono::milliseconds(100);

// Pairs the sub-command byte written to report byte 2 with the log text printed after each send
// attempt.
struct SubCommand {
  unsigned char sub;
  const char* text;
};

// Sent in this order when the board is found. Their answers arrive later through
// HidRecvDataHandle's second switch.
constexpr SubCommand kInfoRequests[] = {
    {0x01, "PC send [S_APP_REQUEST_SN] "},
    {0x03, "PC send [S_MCU_RESPONSE_DEVTYPE] "},
    {0x05, "PC send [S_APP_REQUEST_ANDROID_VERSION] "},
    {0x07, "PC send [S_APP_REQUEST_MCU_VERSION] "},
    {0x13, "PC send [CMD_TO_MCU_SUB_ANDROID_PRODUCT] "},
};

// Indexed by MCUMsgType.
constexpr SubCommand kStateReports[] = {
    {0x82, "PC send [S_APP_RESPONSE_StartRecorder] "},
    {0x85, "PC send [S_APP_RESPONSE_StopRecorder] "},
    {0x83, "PC send [S_APP_RESPONSE_DiskSpaceLess3G] "},
    {0x84, "PC send [S_APP_RESPONSE_DiskSpaceLess1G] "},
    {0x86, "PC send [S_APP_RESPONSE_TimeOver1Hour] "},
    {0x88, "PC send [S_APP_RESPONSE_BUTTON_PRESS] "},
    {0x87, "PC send [S_APP_RESPONSE_Heart] "},
};
// Seven entries, so a state report is sent only for MCUMsgType values 0 through 6.
constexpr int kStateCount = sizeof kStateReports / sizeof kStateReports[0];

// A value from the hub may lie outside kStateReports, so every index into it is checked with this
// first.
bool IsKnownState(int type) { return type >= 0 && type < kStateCount; }

// Lowercase hex without padding: 0x2B prints as 0x2b and 0x0B as 0xb.
std::string Hex(unsigned char value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::nouppercase << static_cast<int>(value);
  return text.str();
}

// An explicit options.mcu is used as is. Otherwise both INI ids must read back for board ids to be
// passed; if either is missing, DefaultOptions gets no ids at all.
McuManager::Options ManagerOptions(const HidWatchDogOptions& options) {
  if (options.mcu) return *options.mcu;
  const auto vendorId = ReadHexIdFromIni(L"McuVendorId");
  const auto productId = ReadHexIdFromIni(L"McuProductId");
  std::optional<McuBoardIds> ids;
  if (vendorId && productId) ids = McuBoardIds{*vendorId, *productId};
  return McuManager::DefaultOptions(ids);
}

}  // namespace

// Members initialise in declaration order. _mcuManager is built from options before they are moved
// into _options, and _port is built last from _mvpManager and _options, which are already set.
HidWatchDog::HidWatchDog(std::shared_ptr<MvpManager> mvpManager, HidWatchDogOptions options)
    : _mcuManager(std::make_shared<McuManager>(ManagerOptions(options))),
      _heartbeat(options.clock != nullptr ? *options.clock : platform::clock::SteadyClock()),
      _mvpManager(std::move(mvpManager)),
      _options(std::move(options)),
      _port(_mvpManager, _options.post) {
  SetLibMcuManagerLogCallback(MlogHappened);
}

HidWatchDog::~HidWatchDog() { Stop(); }

void HidWatchDog::Stop() {
  // An id of zero means nothing is registered. Zeroing the ids after removal makes a second Stop,
  // or the destructor's Stop, skip the notifier.
  if (_insertCallbackId > 0) AttachNotifier::RemoveCallBack(_insertCallbackId);
  if (_removeCallbackId > 0) AttachNotifier::RemoveCallBack(_removeCallbackId);
  _insertCallbackId = 0;
  _removeCallbackId = 0;
  // The library stops before the heartbeat, so no receive callback can queue a report after the
  // heartbeat worker has ended.
  _mcuManager->Stop();
  if (_heartbeat.IsRunning()) {
    _heartbeat.Stop();
    TLOG(1) << "=============================Complete Sent Heartbeat=============================";
  }
}

void HidWatchDog::Start() {
  // exchange returns the previous value, so only the first caller sees false and goes on. _started
  // is never cleared, so a later Start is always ignored.
  if (_started.exchange(true)) {
    TLOG(2) << "HidWatchDog is already started; the second start is ignored";
    return;
  }
  // InitCallback calls weak_from_this, so a shared_ptr must already own the watchdog when Start
  // runs.
  InitCallback();
  _mvpManager->_presenter->Subscribe(Model_Model_SentMCUResponse,
                                     [this](mvp::any value) { OnMVPSentMCUResponse(value); });
  _mvpManager->_presenter->Subscribe(View_ViewModel_ControlMsg,
                                     [this](mvp::any value) { OnMVPControlMsg(value); });
}

void HidWatchDog::InitCallback() {
  // Weak owners: the library, owned by the watchdog, must not keep it alive.
  std::weak_ptr<HidWatchDog> weak = weak_from_this();
  // Each call locks the weak pointer first; once the last owner has let go, the callback does
  // nothing.
  _mcuManager->SetOnRecvDataCallback([weak](const char* data, unsigned length) {
    if (auto self = weak.lock()) self->HidRecvDataHandle(data, static_cast<int>(length));
  });
  _mcuManager->SetOnFindKovaloDevCallback([weak] {
    if (auto self = weak.lock()) self->HidFindKovaloDeviceHandle();
  });
  // The notifier callbacks hold the manager by raw pointer, and the watchdog owns the manager.
  // Stop, also run by the destructor, removes them.
  McuManager* manager = _mcuManager.get();
  _insertCallbackId = AttachNotifier::AddDeviceInsertCallBack(
      [manager](const std::string& device) { manager->OnAnyHidDevAdd(device); });
  _removeCallbackId = AttachNotifier::AddDeviceRemoveCallBack(
      [manager](const std::string& device) { manager->OnAnyHidDevRemove(device); });
  // A failed start is only logged; the callbacks stay registered and the heartbeat still starts.
  const bool started = _mcuManager->Start();
  TLOG(1) << "Start MCU:" << (started ? 1 : 0);

  TLOG(1) << "=============================Start Sent Heartbeat=============================";
  // SendHeartbeatWork runs every heartbeatPeriod (2000 ms by default), and also whenever
  // QueueReport wakes the worker.
  _heartbeat.Start("HidHeartbeat", _options.heartbeatPeriod,
                   [this](PeriodicWorker::Round round) { SendHeartbeatWork(round); });

  // Indexed like kStateReports, so the logged table maps each type number to its name.
  static const char* const kTypeNames[] = {
      " MCUMsgType::ResponseStartRecorder\n",        " MCUMsgType::ResponseStopRecorder\n",
      " MCUMsgType::ResponseDiskSpaceLess3G\n",      " MCUMsgType::ResponseDiskSpaceLess1G\n",
      " MCUMsgType::ResponseRecorderTimeOver1Hour\n", " MCUMsgType::ResponseButtonMsg\n",
      " MCUMsgType::HeartbeatMsg\n"};
  std::ostringstream table;
  table << "\n****************************MCU msg type:****************************\n";
  // Loops kStateCount times, so kTypeNames needs at least as many entries as kStateReports.
  for (int type = 0; type < kStateCount; ++type) table << type << kTypeNames[type];
  table << "********************************************************\n";
  TLOG(1) << table.str();
}

// Layout read: byte 1 is the main command, byte 2 the sub-command, byte 3 the payload length, and
// the payload starts at byte 5. Byte 0 is not checked on receipt.
void HidWatchDog::HidRecvDataHandle(const char* data, int length) {
  if (length != kReportSize) {
    TLOG(2) << "unknown message from mcu.DataLength:" << length;
    return;
  }
  // The local copy is exactly 64 bytes, matching the length just checked, so every fixed index
  // below stays in bounds.
  unsigned char report[kReportSize];
  std::memcpy(report, data, kReportSize);
  if (report[1] != kMainCommand) {
    TLOG(2) << "Unkown Main CMD:" << Hex(report[1]);
    return;
  }
  const unsigned char sub = report[2];
  // Button and acknowledgement subs carry no payload and return at once. The five answer subs go
  // on to the length check; any other sub is logged and dropped.
  switch (sub) {
    case 0x80: HidRequestEndRecorderHandle(); return;
    case 0x81: HidRequestBeginRecorderHandle(); return;
    case 0x87: HidMsgAckHandle(); return;
    case 0x02: case 0x04: case 0x06: case 0x08: case 0x14: break;
    default:
      TLOG(2) << "Unkown Sub Cmd:" << Hex(sub);
      return;
  }
  // The length byte is signed and must stay inside the report.
  const int payloadLength = static_cast<signed char>(report[3]);
  if (payloadLength < 0 || payloadLength > kMaxPayload) {
    TLOG(2) << "Reply " << Hex(sub) << " with a length outside the report dropped:"
            << payloadLength;
    return;
  }
  // Built from a pointer and a length, so zero bytes inside the payload are kept and no terminator
  // is needed.
  const std::string text(reinterpret_cast<const char*>(report + 5),
                         static_cast<std::size_t>(payloadLength));
  switch (sub) {
    case 0x02: HidResponseSnHandle(text); break;
    case 0x04: HidResponseDevtypeHandle(text); break;
    case 0x06: HidResponseAndroidVersionHandle(text); break;
    case 0x08: HidResponseMcuVersionHandle(text); break;
    // Only 0x14 reaches the default, because the first switch lets five subs through and four are
    // matched above.
    default: HidResponseProductTypeHandle(text); break;
  }
}

void HidWatchDog::HidRequestBeginRecorderHandle() {
  // The gate is set from hub control messages through OnMVPControlMsg. When it is not free, only
  // the acknowledgement below goes out.
  if (_isFree.IsFree()) {
    TLOG(1) << "物理按键开始录制";
    _port.Post(ViewModel_Model_RequestStartRecord, mvp::any(nullptr));
    _port.Post(ViewModel_Model_ReportRecorderStart, mvp::any(PhysicalTray));
  }
  // Goes through the hub path, so the acknowledgement is queued for the heartbeat thread instead
  // of written on the library's thread. ResponseButtonMsg does not replace the remembered state.
  OnMVPSentMCUResponse(mvp::any(ResponseButtonMsg));
}

void HidWatchDog::HidRequestEndRecorderHandle() {
  if (_isFree.IsFree()) {
    TLOG(1) << "物理按键停止录制";
    _port.Post(ViewModel_Model_RequestStopRecord, mvp::any(AskToSave));
    _port.Post(ViewModel_Model_ReportRecordingStop, mvp::any(PhysicalTray));
    // Two stop reports are posted, one tagged PhysicalTray and one ManualControl.
    _port.Post(ViewModel_Model_ReportRecordingStop, mvp::any(ManualControl));
  }
  OnMVPSentMCUResponse(mvp::any(ResponseButtonMsg));
}

void HidWatchDog::HidMsgAckHandle() { TLOG(0) << "MCU Ack Message"; }

void HidWatchDog::HidResponseSnHandle(const std::string& text) {
  // Stored on the library's thread; a separate string object goes to the hub.
  _sn = text;
  TLOG(1) << "Received SN:" << text;
  _port.Post(Model_Model_ReportSN, mvp::any(std::string(text)));
}

void HidWatchDog::HidResponseDevtypeHandle(const std::string& text) {
  _devType = text;
  TLOG(1) << "Received Dev Type:" << text;
  _port.Post(Model_Model_ReportDevType, mvp::any(std::string(text)));
}

void HidWatchDog::HidResponseAndroidVersionHandle(const std::string& text) {
  _androidVersion = text;
  TLOG(1) << "Received Android Version:" << text;
  _port.Post(Model_Model_ReportAndroidVersion, mvp::any(std::string(text)));
}

void HidWatchDog::HidResponseMcuVersionHandle(const std::string& text) {
  _mcuVersion = text;
  TLOG(1) << "Received MCU Version:" << text;
  _port.Post(Model_Model_ReportMCUVersion, mvp::any(std::string(text)));
}

void HidWatchDog::HidResponseProductTypeHandle(const std::string& text) {
  TLOG(1) << "Product Type:" << text;
  TLOG(1) << "IsSupportKovaloDeveice";
}

// Runs on the library's thread when the board is found. The information requests go out with their
// gaps, then a heartbeat, then the remembered state. The last two are written directly with up to
// five tries each and skip the queue.
void HidWatchDog::HidFindKovaloDeviceHandle() {
  TLOG(1) << "Find Kovalo MCU Type:[" << static_cast<int>(_mcuManager->GetMachineType()) << "]";
  SentBaseInfoRequest();
  const bool heartbeat = SentMCUResponse(HeartbeatMsg);
  TLOG(1) << "MCU recover！Sent Heartbeat :" << (heartbeat ? 1 : 0);
  // Until the hub sets a state, _mcuMsgType holds its initial ResponseButtonMsg, so the resend is
  // then a button acknowledgement.
  const MCUMsgType last = _mcuMsgType.load();
  const bool resent = SentMCUResponse(last);
  TLOG(1) << "MCU recover！Sent old mcu msg type :" << static_cast<int>(last) << " "
          << (resent ? 1 : 0);
}

void HidWatchDog::SentBaseInfoRequest() {
  const int count = sizeof kInfoRequests / sizeof kInfoRequests[0];
  for (int i = 0; i < count; ++i) {
    const bool sent = SendReport(kInfoRequests[i].sub);
    TLOG(1) << kInfoRequests[i].text << (sent ? "Successed" : "Failed");
    // No sleep after the last request.
    if (i + 1 < count) std::this_thread::sleep_for(kInfoRequestGap);
  }
}

// Returns at the first successful write. Example: writes fail on tries 1 and 2 and succeed on 3,
// so the log shows Try Count:3 and the result is true. Five failures return false.
bool HidWatchDog::SentMCUResponse(const MCUMsgType& type) {
  if (!IsKnownState(type)) {
    TLOG(2) << "Unknown MCU msg type, nothing sent:" << static_cast<int>(type);
    return false;
  }
  const SubCommand& report = kStateReports[type];
  bool sent = false;
  int tries = 0;
  while (!sent && tries < kStateReportTries) {
    ++tries;
    sent = SendReport(report.sub);
    TLOG(1) << report.text << (sent ? "Succeed" : "Failed");
  }
  TLOG(1) << "SendCommand " << (sent ? "1" : "0") << " Try Count:" << tries;
  return sent;
}

void HidWatchDog::OnMVPSentMCUResponse(mvp::any value) {
  // Values of any other type are logged and ignored.
  if (!mvp::holds<MCUMsgType>(value)) {
    TLOG(1) << "MVP参数错误，类型:" << mvp::held_type_name(value);
    return;
  }
  const MCUMsgType type = mvp::any_cast<MCUMsgType>(value);
  if (!IsKnownState(type)) {
    TLOG(2) << "Unknown MCU msg type, nothing sent:" << static_cast<int>(type);
    return;
  }
  // Only recording states are repeated to a re-plugged board; an
  // acknowledgement or a heartbeat is not a state.
  if (type != ResponseButtonMsg && type != HeartbeatMsg) _mcuMsgType = type;
  TLOG(1) << "Set MCU Msg Type:" << static_cast<int>(type);
  // Queue order is send order; the write itself happens later on the heartbeat thread.
  QueueReport(type);
}

void HidWatchDog::OnMVPControlMsg(mvp::any value) {
  if (!_isFree.Apply(value)) {
    TLOG(1) << "MVP参数错误，类型:" << mvp::held_type_name(value);
  }
}

// The lock is released before Wake, so the woken worker can take it at once.
void HidWatchDog::QueueReport(MCUMsgType type) {
  {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _pendingReports.push_back(type);
  }
  _heartbeat.Wake();
}

// The lock is held only while popping, so QueueReport never waits on a USB write. Reports queued
// during a send are drained in the same round.
void HidWatchDog::SendHeartbeatWork(PeriodicWorker::Round round) {
  for (;;) {
    MCUMsgType type;
    {
      std::lock_guard<std::mutex> lock(_queueMutex);
      if (_pendingReports.empty()) break;
      type = _pendingReports.front();
      _pendingReports.pop_front();
    }
    // The result is not checked; a report that fails all five tries is dropped.
    SentMCUResponse(type);
  }
  // A round woken for a state report comes between two heartbeats.
  if (round == PeriodicWorker::Round::kScheduled) SendHeartbeat();
}

// _heartbeatFailing is read and written only on the heartbeat thread, so it needs no lock.
void HidWatchDog::SendHeartbeat() {
  // The same sub-command as the HeartbeatMsg entry of kStateReports, but sent once, with no retry.
  const bool sent = SendReport(0x87);
  if (sent) {
    if (_heartbeatFailing) TLOG(1) << "The board hears the heartbeat again";
    _heartbeatFailing = false;
    TLOG(1) << "PC send Heartbeat Succeed.";
  } else if (!_heartbeatFailing) {
    // One line per outage: without a board every heartbeat fails.
    _heartbeatFailing = true;
    TLOG(2) << "PC send Heartbeat Failed.";
  }
}

// Bytes 3 onward stay zero, so no length or payload is sent. Success means the library reports all
// 64 bytes written.
bool HidWatchDog::SendReport(unsigned char sub) {
  char report[kReportSize] = {};
  report[0] = static_cast<char>(kReportId);
  report[1] = static_cast<char>(kMainCommand);
  report[2] = static_cast<char>(sub);
  return _mcuManager->SendData(report, kReportSize) == kReportSize;
}

