// The usage-event service on the real hub, posting over libcurl to a local
// endpoint.
#include "analytics/DataCenterService.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "analytics/BaseInfoHelper.h"
#include "analytics/PindleReport.h"
#include "platform/log/logging.h"
#include "platform/net/adapters.h"
#include "settings/Tools.h"
#include "tests/support/post_recorder.h"

namespace {

namespace net = platform::net;

using namespace std::chrono_literals;
using testsupport::PostRecorder;
using testsupport::RecordedRequest;

// The key written to the settings file; one test checks that it is sent in the header but never
// written to the log.
constexpr char kIniKey[] = "0123456789abcdef0123456789abcdef";

// The settings file's folder is fixed for the process, so it is chosen
// before anything asks for it.
const std::string& AppData() {
  // A static local, so the folder is created on the first call and lasts for the rest of the
  // process.
  static testsupport::TempFolder folder;
  return folder.path();
}
// This initializer runs before any test, so APPDATA points at the temporary folder before the
// service reads its settings; SetUp asserts that it worked.
const bool kAppDataSet = setenv("APPDATA", AppData().c_str(), 1) == 0;

void WriteIni(const std::string& lines) {
  const std::string native = AppData() + "/Kovalo/TavixRecorder";
  std::filesystem::create_directories(native);
  // Opening with trunc replaces the whole file with a single section, so each case reads only the
  // lines it wrote.
  std::ofstream(native + "/TavixRecorder.ini", std::ios::trunc) << "[TavixRecorder]\n" << lines;
}

Json::Value Parse(const std::string& text) {
  const Json::Value value = testsupport::ParseJson(text);
  EXPECT_TRUE(value.isObject()) << text;
  return value;
}

class ServiceTest : public ::testing::Test {
 protected:
  // One logger serves the whole suite, and Logs() reads its current file. A search there also
  // finds lines written by earlier cases in the suite.
  static void SetUpTestSuite() {
    recorder_ = &PostRecorder::Shared();
    logs_ = new testsupport::TempFolder();
    InitLogger("analytics_service_test", logs_->path(), 10240, 0);
  }
  static void TearDownTestSuite() {
    // The logger is shut down before its folder is deleted.
    platform::log::ShutdownLogger();
    delete logs_;
  }

  void SetUp() override {
    ASSERT_TRUE(kAppDataSet && recorder_->started());
    platform::webcall::UseSimulationForTesting(false);
    // One operational Ethernet adapter is simulated. Its address bytes are what the reports carry
    // as $tid and device_mac, written as 00-1A-2B-3C-4D-5E.
    net::Adapter wired;
    wired.name = "eth0";
    wired.type = net::kTypeEthernet;
    wired.operStatus = net::kOperOperational;
    wired.address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    wired.ipv4 = {{"127.0.0.1", "255.0.0.0"}};
    net::SetSimulatedAdapters({wired});
    // The probes go to /probe on the same recorder, so their requests are mixed in with the
    // reports.
    WriteIni(std::string("PindleKey=") + kIniKey + "\nPindleServer=" + recorder_->Url() +
             "\nProbeHost=" + recorder_->Url("/probe") + "\n");
  }
  void TearDown() override {
    // The service is destroyed before the simulated adapters are removed.
    service_.reset();
    net::ClearSimulatedAdapters();
  }

  void StartService() {
    baseline_ = recorder_->Requests().size();
    DataCenterServiceOptions options;
    options.report = &report_;
    options.freeSpaceGB = [this] { return freeSpace_.load(); };
    // The service keeps a pointer to report_, which must outlive it; TearDown resets service_
    // first.
    service_ = std::make_unique<DataCenterService>(hub_, options);
    service_->Start();
    // The two probes of the construction reach the endpoint as well.
    ASSERT_TRUE(recorder_->WaitForRequests(baseline_ + 2));
    // Moving the baseline past the two probes leaves only report posts for Reports to read.
    baseline_ += 2;
    // Once the machine id is known, events go out at once instead of being held.
    ASSERT_TRUE(testsupport::WaitUntil([this] { return service_->MachineIdKnown(); },
                                       std::chrono::seconds(20)));
  }

  // Starts the service with its machine-id probes sent to probeUrl, without
  // waiting for them.
  void StartServiceProbing(const std::string& probeUrl) {
    // The probes go elsewhere, so the baseline is not moved past them and the start is not waited
    // for.
    WriteIni(std::string("PindleKey=") + kIniKey + "\nPindleServer=" + recorder_->Url() +
             "\nProbeHost=" + probeUrl + "\n");
    baseline_ = recorder_->Requests().size();
    DataCenterServiceOptions options;
    options.report = &report_;
    service_ = std::make_unique<DataCenterService>(hub_, options);
    service_->Start();
  }

  // Emits on the hub's presenter from the test thread.
  void Emit(MvpType id, mvp::any value) { hub_->_presenter->Emit(id, std::move(value)); }

  // The reports received since the service started, waiting for count.
  std::vector<Json::Value> Reports(std::size_t count) {
    // count is counted from baseline_, and every request after it must be a report post.
    EXPECT_TRUE(recorder_->WaitForRequests(baseline_ + count));
    std::vector<Json::Value> reports;
    auto requests = recorder_->Requests();
    for (std::size_t i = baseline_; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, "/pindle/agent/api/app/v2/report");
      reports.push_back(Parse(requests[i].body));
    }
    return reports;
  }
  std::vector<RecordedRequest> Requests() const {
    auto requests = recorder_->Requests();
    return std::vector<RecordedRequest>(requests.begin() + static_cast<long>(baseline_),
                                        requests.end());
  }
  // The one event of a report.
  static Json::Value Event(const Json::Value& report) {
    // A report holds a single event unless events were held back together.
    EXPECT_EQ(report["$sp"].size(), 1u);
    return report["$sp"][0];
  }
  static std::string Logs() { return testsupport::ReadFile(platform::log::CurrentLogFile()); }

  static PostRecorder* recorder_;
  static testsupport::TempFolder* logs_;
  // Each case gets a fresh hub; cases that loop replace it before each StartService.
  std::shared_ptr<MvpManager> hub_ = std::make_shared<MvpManager>();
  PindleReport report_;
  // Atomic because the service reads it through freeSpaceGB, possibly from another thread, while
  // the test changes it.
  std::atomic<double> freeSpace_{5.0};
  std::unique_ptr<DataCenterService> service_;
  std::size_t baseline_ = 0;
};

PostRecorder* ServiceTest::recorder_ = nullptr;
testsupport::TempFolder* ServiceTest::logs_ = nullptr;

TEST_F(ServiceTest, ARecordingFromStartToSavedTip) {
  StartService();
  // The first RecordOptions field picks the mic text: true here gives the first choose_mic value,
  // and false at the end gives the other one.
  Emit(View_Model_SetRecordOptions, RecordOptions{true, L"id", L"mic"});
  // This message gives the control mode for both open_recording and the start_recording that
  // follows.
  Emit(ViewModel_Model_ReportRecorderStart, TrayMenu);
  Emit(Model_Model_ReportRecordingStart, nullptr);
  // These stop messages only collect the controller, stop mode and record time; none of them posts
  // on its own.
  Emit(ViewModel_Model_ReportRecordingStop, UIController);
  Emit(ViewModel_Model_ReportRecordingStop, ManualControl);
  Emit(ViewModel_Model_ReportRecordingStop, Property_RecordTime{42});
  // Each save posts save_palce. close_recording and save_recorded carry the last size, 3.500000.
  for (const char* size : {"1.000000", "2.000000", "3.500000"}) {
    Emit(Model_Model_ReportSaveRecordPlace, std::string("d:\\TavixRecorder\\录像.mp4"));
    Emit(Model_Model_ReportSaveRecorded, std::string(size));
    Emit(ViewModel_Model_ReportRecordingStop, Property_FileSize{size});
  }
  // A stop with nullptr posts close_recording with everything collected so far.
  Emit(ViewModel_Model_ReportRecordingStop, nullptr);
  // A nullptr save posts save_recorded with the size kept from the last save.
  Emit(Model_Model_ReportSaveRecorded, nullptr);
  for (MvpType id : {View_Model_ReportCancelCountdown, View_Model_ReportCancelSaveRecorded,
                     View_Model_ReportOpenRecorderFolder, View_Model_ReportContinueRecord,
                     View_Model_ReportRecoverRecord}) {
    Emit(id, nullptr);
  }
  Emit(View_Model_SetRecordOptions, RecordOptions{false, L"id", L"mic"});

  // 14 reports: choose_mic, open, start, three saves, close, saved, the five single events and the
  // final choose_mic.
  const auto reports = Reports(14);
  ASSERT_EQ(reports.size(), 14u);
  const std::vector<std::string> codes = {
      "choose_mic", "open_recording", "start_recording", "save_palce", "save_palce", "save_palce",
      "close_recording", "save_recorded", "cancel_recorded_button", "cancel_recorded",
      "open_file", "continue_record", "recover_record", "choose_mic"};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(Event(reports[i])["$code"].asString(), codes[i]) << i;
  }
  EXPECT_EQ(Event(reports[0])["mic_option"].asString(), "默认");
  EXPECT_EQ(Event(reports[13])["mic_option"].asString(), "非默认");
  EXPECT_EQ(Event(reports[1])["control_mode"].asString(), "托盘菜单");
  EXPECT_EQ(Event(reports[2])["control_mode"].asString(), "托盘菜单");
  EXPECT_EQ(Event(reports[3])["palce"].asString(), "d:\\TavixRecorder\\录像.mp4");
  const Json::Value close = Event(reports[6]);
  EXPECT_EQ(close["control_mode"].asString(), "UI控制器");
  EXPECT_EQ(close["stop_mode"].asString(), "手动控制");
  // record_time goes out as an integer, while file_size stays the string it was given.
  EXPECT_TRUE(close["record_time"].isInt());
  EXPECT_EQ(close["record_time"].asInt(), 42);
  EXPECT_TRUE(close["file_size"].isString());
  EXPECT_EQ(close["file_size"].asString(), "3.500000");
  EXPECT_EQ(Event(reports[7])["file_size"].asString(), "3.500000");

  // Board properties that were never reported all carry the same default value.
  const Json::Value common = reports[0]["$cp"];
  EXPECT_EQ(common["$tid"].asString(), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(common["device_mac"].asString(), "00-1A-2B-3C-4D-5E");
  for (const char* key : {"device_brand", "device_num", "device_android", "device_mcu"}) {
    EXPECT_EQ(common[key].asString(), "ZavuVE") << key;
  }
  for (const char* key : {"version", "device_language", "device_cpu", "device_version",
                          "device_dpi", "device_timezone"}) {
    EXPECT_TRUE(common.isMember(key)) << key;
  }
  // Every request after the baseline carries the key from the settings file and version 1.0.
  for (const auto& request : Requests()) {
    EXPECT_EQ(request.HeaderValues("X-Pindle-Appid"), std::vector<std::string>{kIniKey});
    EXPECT_EQ(request.HeaderValues("X-Pindle-Ver"), std::vector<std::string>{"1.0"});
  }
  EXPECT_NE(Logs().find("Read Ini Success.Use Pindle Key:"), std::string::npos);
  EXPECT_NE(Logs().find("Report Event:choose_mic Report Success"), std::string::npos);
  // Logs are searched for the key itself to show it is never written there.
  EXPECT_EQ(Logs().find(kIniKey), std::string::npos) << "the key is never logged";
}

TEST_F(ServiceTest, EachStopReportsOnlyItsOwnAttributes) {
  StartService();
  // The first recording ends at the one-hour limit.
  Emit(ViewModel_Model_ReportRecordingStop, SystemControl);
  Emit(ViewModel_Model_ReportRecordingStop, nullptr);
  // The second is stopped from the board.
  Emit(ViewModel_Model_ReportRecordingStop, PhysicalTray);
  Emit(ViewModel_Model_ReportRecordingStop, ManualControl);
  Emit(ViewModel_Model_ReportRecordingStop, Property_RecordTime{7});
  Emit(ViewModel_Model_ReportRecordingStop, nullptr);
  // The third ends at the limit again: nothing of the second is carried over.
  Emit(ViewModel_Model_ReportRecordingStop, SystemControl);
  Emit(ViewModel_Model_ReportRecordingStop, nullptr);

  const auto reports = Reports(3);
  ASSERT_EQ(reports.size(), 3u);
  const Json::Value first = Event(reports[0]);
  EXPECT_EQ(first["stop_mode"].asString(), "系统控制");
  EXPECT_FALSE(first.isMember("control_mode"));
  EXPECT_FALSE(first.isMember("record_time"));
  const Json::Value second = Event(reports[1]);
  EXPECT_EQ(second["control_mode"].asString(), "物理托盘");
  EXPECT_EQ(second["record_time"].asInt(), 7);
  const Json::Value third = Event(reports[2]);
  EXPECT_EQ(third["stop_mode"].asString(), "系统控制");
  EXPECT_FALSE(third.isMember("control_mode"));
  EXPECT_FALSE(third.isMember("record_time"));
  // Exactly $code, $ts and stop_mode, with nothing left over.
  EXPECT_EQ(third.getMemberNames().size(), 3u);  // $code, $ts, stop_mode
}

// The conversion reports the saved place and the closing report on its own
// thread, while the saved tip it asks for in between reports "save_recorded"
// from the window through another hub worker: a busy machine may deliver the
// two either way round, and each must still carry the recording's values.
TEST_F(ServiceTest, TheEndOfARecordingInEitherOrder) {
  const struct {
    const char* name;
    bool tipFirst;
  } cases[] = {{"the closing report first", false}, {"the saved tip's report first", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh hub for each pass, so the previous pass's tip-window subscription is gone.
    hub_ = std::make_shared<MvpManager>();
    auto& hub = *hub_->_presenter;
    StartService();
    // The first of the two reports has reached the endpoint (after the saved place).
    auto firstArrived = [this] { return recorder_->WaitForRequests(baseline_ + 2); };
    // The tip window: shown on the conversion's request, it reports the saved recording.
    hub.Subscribe(Model_View_ShowRecorderTipWindow, [&](mvp::any) {
      if (!c.tipFirst) {
        // In the closing-first order, the tip waits until the closing report has arrived before it
        // reports.
        EXPECT_TRUE(firstArrived());
      }
      hub.AsyncEmit(Model_Model_ReportSaveRecorded, nullptr);
    });
    Emit(ViewModel_Model_ReportRecordingStop, UIController);
    Emit(ViewModel_Model_ReportRecordingStop, ManualControl);
    Emit(ViewModel_Model_ReportRecordingStop, Property_RecordTime{4});
    // This thread plays the conversion, emitting directly on the shared hub.
    std::thread conversion([&] {
      hub.Emit(Model_Model_ReportSaveRecordPlace, std::string("d:\\TavixRecorder\\a.mp4"));
      hub.Emit(Model_Model_ReportSaveRecorded, std::string("2.500000"));
      hub.Emit(ViewModel_Model_ReportRecordingStop, Property_FileSize{"2.500000"});
      // Asynchronous, so the tip handler runs on a worker while the conversion thread keeps going.
      hub.AsyncEmit(Model_View_ShowRecorderTipWindow, RecordSaveComplete);
      if (c.tipFirst) {
        // In the tip-first order, the conversion waits for the saved report before it closes.
        EXPECT_TRUE(firstArrived());
      }
      hub.Emit(ViewModel_Model_ReportRecordingStop, nullptr);
    });
    conversion.join();

    const auto reports = Reports(3);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(Event(reports[0])["$code"].asString(), "save_palce");
    // The positions of the two final reports swap with the order.
    const Json::Value saved = Event(reports[c.tipFirst ? 1 : 2]);
    const Json::Value close = Event(reports[c.tipFirst ? 2 : 1]);
    EXPECT_EQ(saved["$code"].asString(), "save_recorded");
    EXPECT_EQ(saved["file_size"].asString(), "2.500000");
    EXPECT_EQ(close["$code"].asString(), "close_recording");
    EXPECT_EQ(close["control_mode"].asString(), "UI控制器");
    EXPECT_EQ(close["stop_mode"].asString(), "手动控制");
    EXPECT_EQ(close["record_time"].asInt(), 4);
    EXPECT_EQ(close["file_size"].asString(), "2.500000");
    // The service is reset here so it does not outlive its hub when the next pass replaces hub_.
    service_.reset();
  }
}

TEST_F(ServiceTest, StartModesFreeSpaceAndBoardProperties) {
  StartService();
  // No recorder start came first, so control_mode is sent as an empty string.
  Emit(Model_Model_ReportRecordingStart, nullptr);  // crash recovery: no start request before
  Emit(Model_Model_ReportSN, std::string("SN-0042"));
  // A value of the wrong type leaves the property unchanged and writes "type error:" to the log.
  Emit(Model_Model_ReportAndroidVersion, PhysicalTray);  // wrong type: nothing changes
  Emit(Model_Model_ReportMCUVersion, std::string("MCU 2.1"));
  // Free space maps below 1 GB, including -1, to "<1G", and both 1.0 and 5.0 to "<3G&>=1G".
  const std::pair<double, const char*> spaces[] = {
      {0.99, "<1G"}, {1.0, "<3G&>=1G"}, {5.0, "<3G&>=1G"}, {-1.0, "<1G"}};
  for (const auto& [space, text] : spaces) {
    // The service reads free space at each event, so each pair of reports sees the value set just
    // before it.
    freeSpace_ = space;
    Emit(View_Model_ReportCleanDisk, nullptr);
    Emit(View_Model_ReportDiskSpaceNotice, nullptr);
  }
  // 9 reports: start_recording plus one clean_disk and one disk_space_notice for each of the four
  // spaces.
  const auto reports = Reports(9);
  ASSERT_EQ(reports.size(), 9u);
  EXPECT_EQ(Event(reports[0])["$code"].asString(), "start_recording");
  EXPECT_EQ(Event(reports[0])["control_mode"].asString(), "");
  EXPECT_EQ(reports[0]["$cp"]["device_num"].asString(), "ZavuVE");
  for (std::size_t i = 0; i < 4; ++i) {
    const Json::Value clean = Event(reports[1 + 2 * i]);
    const Json::Value notice = Event(reports[2 + 2 * i]);
    EXPECT_EQ(clean["$code"].asString(), "clean_disk");
    EXPECT_EQ(notice["$code"].asString(), "disk_space_notice");
    EXPECT_EQ(clean["space_size"].asString(), spaces[i].second) << spaces[i].first;
    EXPECT_EQ(notice["space_size"].asString(), spaces[i].second) << spaces[i].first;
  }
  // The serial replaces device_num, the refused Android value keeps its default, and the MCU
  // version is set.
  EXPECT_EQ(reports[1]["$cp"]["device_num"].asString(), "SN-0042");
  EXPECT_EQ(reports[1]["$cp"]["device_android"].asString(), "ZavuVE");
  EXPECT_EQ(reports[1]["$cp"]["device_mcu"].asString(), "MCU 2.1");
  EXPECT_NE(Logs().find("type error:"), std::string::npos);
}

TEST_F(ServiceTest, KeyFromTheSettingsOrTheBuild) {
  // An empty PindleKey sends an empty header; a missing line falls back to the key from the build.
  const struct {
    std::string line;
    std::string header;
  } cases[] = {
      {"PindleKey=\n", ""},
      {"", TAVIX_PINDLE_DEFAULT_KEY},
  };
  for (const auto& c : cases) {
    WriteIni(c.line + "PindleServer=" + recorder_->Url() + "\nProbeHost=" +
             recorder_->Url("/probe") + "\n");
    hub_ = std::make_shared<MvpManager>();
    StartService();
    Emit(View_Model_ReportOpenRecorderFolder, nullptr);
    Reports(1);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].HeaderValues("X-Pindle-Appid"), std::vector<std::string>{c.header});
    service_.reset();
  }
  EXPECT_NE(Logs().find("Read Ini Failed.Use Pindle Key:"), std::string::npos);
  // The build key is never written to the log either.
  EXPECT_EQ(Logs().find(TAVIX_PINDLE_DEFAULT_KEY), std::string::npos);
}

// A probe host that takes the connection and never answers: the service is
// ready at once, events wait for the machine id, and go out with it once the
// probes have given up and read the connection's local address.
TEST_F(ServiceTest, EventsWaitForTheMachineIdWhoseProbesNeverHoldUpTheStart) {
  // A second recorder that accepts connections and never answers, used as the probe host.
  testsupport::PostRecorderOptions silentOptions;
  silentOptions.silent = true;
  PostRecorder silent(silentOptions);
  ASSERT_TRUE(silent.started());
  StartServiceProbing(silent.Url("/probe"));
  ASSERT_TRUE(silent.WaitForRequests(1));
  // The service is ready at once, while the first probe still waits for its answer.
  EXPECT_FALSE(service_->MachineIdKnown()) << "a probe waits 5 s for its answer";
  Emit(View_Model_ReportOpenRecorderFolder, nullptr);
  Emit(View_Model_ReportCancelSaveRecorded, nullptr);
  // Events reported while the machine id is unknown are held, and the log says so.
  EXPECT_NE(Logs().find("Report Event:open_file held until the machine id is known"),
            std::string::npos);

  const auto reports = Reports(1);
  ASSERT_EQ(reports.size(), 1u);
  // Both held events leave together in one body once the id is known, in the order they were
  // emitted.
  ASSERT_EQ(reports[0]["$sp"].size(), 2u);
  EXPECT_EQ(reports[0]["$sp"][0]["$code"].asString(), "open_file");
  EXPECT_EQ(reports[0]["$sp"][1]["$code"].asString(), "cancel_recorded");
  EXPECT_EQ(reports[0]["$cp"]["$tid"].asString(), "00-1A-2B-3C-4D-5E");
  // Both probes reached the silent host before the id was taken from the connection's local
  // address.
  EXPECT_EQ(silent.Requests().size(), 2u);
  // Later events go out one by one, without another probe.
  Emit(View_Model_ReportContinueRecord, nullptr);
  ASSERT_EQ(Reports(2).size(), 2u);
  EXPECT_EQ(silent.Requests().size(), 2u);
}

// Ending the program while a probe waits for its answer does not wait it out.
TEST_F(ServiceTest, EndingWhileAProbeWaitsCancelsIt) {
  testsupport::PostRecorderOptions silentOptions;
  silentOptions.silent = true;
  PostRecorder silent(silentOptions);
  ASSERT_TRUE(silent.started());
  StartServiceProbing(silent.Url("/probe"));
  ASSERT_TRUE(silent.WaitForRequests(1));
  Emit(View_Model_ReportOpenRecorderFolder, nullptr);
  const std::size_t before = recorder_->Requests().size();
  // Resetting while a probe waits returns without waiting it out.
  service_.reset();
  // The cancelled probe made no second one, and the held event stays here.
  EXPECT_EQ(silent.Requests().size(), 1u);
  // The held event was never posted.
  EXPECT_EQ(recorder_->Requests().size(), before);
}

TEST_F(ServiceTest, NothingLeavesWithoutAServer) {
  // With no PindleServer or ProbeHost line, nothing reaches the recorder, neither probes nor
  // reports.
  WriteIni(std::string("PindleKey=") + kIniKey + "\n");
  const std::size_t before = recorder_->Requests().size();
  DataCenterServiceOptions options;
  options.report = &report_;
  service_ = std::make_unique<DataCenterService>(hub_, options);
  service_->Start();
  Emit(View_Model_ReportOpenRecorderFolder, nullptr);
  Emit(ViewModel_Model_ReportRecorderStart, TrayMenu);
  // The open_file post fails with ReportUrlEmpty, as the log shows.
  EXPECT_NE(Logs().find("Report Event:open_file Report UrlEmpty"), std::string::npos);
  service_.reset();
  EXPECT_EQ(recorder_->Requests().size(), before);
}

TEST_F(ServiceTest, EventsFromEightThreadsWhileTheBoardReports) {
  StartService();
  const MvpType events[] = {View_Model_ReportCancelCountdown, View_Model_ReportCancelSaveRecorded,
                            View_Model_ReportOpenRecorderFolder, View_Model_ReportContinueRecord};
  const MvpType properties[] = {Model_Model_ReportSN, Model_Model_ReportDevType,
                                Model_Model_ReportAndroidVersion, Model_Model_ReportMCUVersion};
  std::vector<std::thread> threads;
  // 8 threads × 8 rounds × 1 event gives 64 reports, with property updates mixed in between them.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        // (t + i) % 4 rotates through all four properties and events, so the threads hit each kind
        // at the same time.
        hub_->_presenter->AsyncEmit(properties[(t + i) % 4], std::string("v") + std::to_string(i));
        hub_->_presenter->AsyncEmit(events[(t + i) % 4], nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto reports = Reports(64);
  ASSERT_EQ(reports.size(), 64u);
  for (const auto& report : reports) {
    // Each report holds exactly one event, and the id stays the same however the properties
    // change.
    ASSERT_EQ(report["$sp"].size(), 1u);
    EXPECT_EQ(report["$cp"]["$tid"].asString(), "00-1A-2B-3C-4D-5E");
  }
}

}  // namespace
