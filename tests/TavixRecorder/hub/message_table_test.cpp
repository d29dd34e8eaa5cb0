/*
 * Pins the hub's message ids and payload types. Each MvpType must keep its number and the
 * qualified name MvpTypeName returns, the numbers must be distinct with 13 unused, and an id
 * subscribed by enum must be reached by its plain int. Payload enums must keep their values and
 * sizes, and static_asserts fix which types mvp::any stores inline. Deliver sends a value through
 * an mvp::Presenter to a handler that checks mvp::holds before mvp::any_cast, which shows record
 * payloads arrive whole. MCUMsgType must also round-trip through a QVariant.
 */
#include "hub/MvpType.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <QMetaType>
#include <QString>
#include <QVariant>

#include "hub/any.h"
#include "hub/presenter.h"

namespace {

// The ids are a protocol shared with logs and usage reports: numbers and
// names must never drift.
struct IdCase {
  // The enumerator as the code names it.
  MvpType id;
  // The number it must cast to.
  int value;
  // The exact string MvpTypeName must return, with the enum prefix.
  const char* name;
};

// Rows are in value order: 0 to 27 with 13 absent, then 200 to 215. An id without a row here goes
// unchecked.
const IdCase kIds[] = {
    {View_Model_StartRecorder, 0, "MvpType::View_Model_StartRecorder"},
    {Model_View_ShowAnimation, 1, "MvpType::Model_View_ShowAnimation"},
    {Model_View_CloseAnimation, 2, "MvpType::Model_View_CloseAnimation"},
    {Model_View_ShowMicrophoneSelection, 3, "MvpType::Model_View_ShowMicrophoneSelection"},
    {View_Model_SetRecordOptions, 4, "MvpType::View_Model_SetRecordOptions"},
    {Model_View_StartRecordingTimer, 5, "MvpType::Model_View_StartRecordingTimer"},
    {Model_View_StopRecordingTimer, 6, "MvpType::Model_View_StopRecordingTimer"},
    {Model_View_ShowRecorderTipWindow, 7, "MvpType::Model_View_ShowRecorderTipWindow"},
    {ViewModel_Model_RequestStartRecord, 8, "MvpType::ViewModel_Model_RequestStartRecord"},
    {ViewModel_Model_RequestStopRecord, 9, "MvpType::ViewModel_Model_RequestStopRecord"},
    {Model_Model_CleanCrashData, 10, "MvpType::Model_Model_CleanCrashData"},
    {Model_Model_SetProcessMovieData, 11, "MvpType::Model_Model_SetProcessMovieData"},
    {ViewModel_Model_SetProcessMoviePolicy, 12, "MvpType::ViewModel_Model_SetProcessMoviePolicy"},
    {Model_Model_StartHDDWatch, 14, "MvpType::Model_Model_StartHDDWatch"},
    {Model_Model_StopHDDWatch, 15, "MvpType::Model_Model_StopHDDWatch"},
    {Model_Model_SentMCUResponse, 16, "MvpType::Model_Model_SentMCUResponse"},
    {Model_Model_StartAutoUpdate, 17, "MvpType::Model_Model_StartAutoUpdate"},
    {Model_Model_StartMonitoringMicrophone, 18, "MvpType::Model_Model_StartMonitoringMicrophone"},
    {Model_Model_StopMonitoringMicrophone, 19, "MvpType::Model_Model_StopMonitoringMicrophone"},
    {View_Model_SetFilterWindow, 20, "MvpType::View_Model_SetFilterWindow"},
    {Model_View_ShowTrayIconMsg, 21, "MvpType::Model_View_ShowTrayIconMsg"},
    {View_ViewModel_ControlMsg, 22, "MvpType::View_ViewModel_ControlMsg"},
    {Model_View_AskUserSaveDisk, 23, "MvpType::Model_View_AskUserSaveDisk"},
    {Model_Model_WatchRecordingFile, 24, "MvpType::Model_Model_WatchRecordingFile"},
    {Model_Model_RecordingFileLost, 25, "MvpType::Model_Model_RecordingFileLost"},
    {Model_Model_RecordingDriveGone, 26, "MvpType::Model_Model_RecordingDriveGone"},
    {Model_View_SetSavedShort, 27, "MvpType::Model_View_SetSavedShort"},
    {Model_Model_ReportSN, 200, "MvpType::Model_Model_ReportSN"},
    {Model_Model_ReportDevType, 201, "MvpType::Model_Model_ReportDevType"},
    {Model_Model_ReportAndroidVersion, 202, "MvpType::Model_Model_ReportAndroidVersion"},
    {Model_Model_ReportMCUVersion, 203, "MvpType::Model_Model_ReportMCUVersion"},
    {ViewModel_Model_ReportRecorderStart, 204, "MvpType::ViewModel_Model_ReportRecorderStart"},
    {Model_Model_ReportRecordingStart, 205, "MvpType::Model_Model_ReportRecordingStart"},
    {View_Model_ReportCancelCountdown, 206, "MvpType::View_Model_ReportCancelCountdown"},
    {ViewModel_Model_ReportRecordingStop, 207, "MvpType::ViewModel_Model_ReportRecordingStop"},
    {View_Model_ReportCleanDisk, 208, "MvpType::View_Model_ReportCleanDisk"},
    {View_Model_ReportDiskSpaceNotice, 209, "MvpType::View_Model_ReportDiskSpaceNotice"},
    {Model_Model_ReportSaveRecorded, 210, "MvpType::Model_Model_ReportSaveRecorded"},
    {Model_Model_ReportSaveRecordPlace, 211, "MvpType::Model_Model_ReportSaveRecordPlace"},
    {View_Model_ReportCancelSaveRecorded, 212, "MvpType::View_Model_ReportCancelSaveRecorded"},
    {View_Model_ReportOpenRecorderFolder, 213, "MvpType::View_Model_ReportOpenRecorderFolder"},
    {View_Model_ReportContinueRecord, 214, "MvpType::View_Model_ReportContinueRecord"},
    {View_Model_ReportRecoverRecord, 215, "MvpType::View_Model_ReportRecoverRecord"},
};

TEST(MessageTable, IdsHaveTheirNumbersAndNames) {
  for (const auto& row : kIds) {
    // Labels each failure with the row's name, so one run lists every row that drifted.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(static_cast<int>(row.id), row.value);
    EXPECT_STREQ(MvpTypeName(row.id), row.name);
  }
}

TEST(MessageTable, IdsAreDistinctAndThirteenIsUnused) {
  std::set<int> values;
  for (const auto& row : kIds) values.insert(row.value);
  // A set as large as the table shows that no two rows share a number.
  EXPECT_EQ(values.size(), std::size(kIds));
  EXPECT_EQ(values.count(13), 0u);
  // Both the gap at 13 and 216, one past the last id, must give the Unknown name.
  EXPECT_STREQ(MvpTypeName(static_cast<MvpType>(13)), "MvpType::Unknown");
  EXPECT_STREQ(MvpTypeName(static_cast<MvpType>(216)), "MvpType::Unknown");
}

TEST(MessageTable, IdsConvertToTheHubsIntKey) {
  // Hub keys are ints, so the enum must be backed by int for the conversion to be exact.
  static_assert(std::is_same_v<std::underlying_type_t<MvpType>, int>);
  mvp::Presenter<mvp::any> hub;
  int calls = 0;
  hub.Subscribe(Model_Model_CleanCrashData, [&](mvp::any) { ++calls; });
  // Subscribed by enum but emitted as 10, the number of Model_Model_CleanCrashData. Emit is
  // expected to report the single handler it reached.
  EXPECT_EQ(hub.Emit(10, nullptr), 1);
  EXPECT_EQ(calls, 1);
}

// Lets enumerators of several enums share one table.
struct EnumCase {
  const char* name;
  // Each enumerator is implicitly converted to int64 in its row.
  std::int64_t actual;
  std::int64_t expected;
};

TEST(MessageTable, PayloadEnumsHaveTheirValues) {
  // Values repeat across enums, for example ResponseStopRecorder, DisableControl and AskToSave are
  // all 1. They only need to differ within their own enum.
  const EnumCase cases[] = {
      {"CrashRecovery", CrashRecovery, 1},
      {"DiskSpaceLess3G", DiskSpaceLess3G, 2},
      {"DiskSpaceLess1G", DiskSpaceLess1G, 3},
      {"MicrophoneMissing", MicrophoneMissing, 4},
      {"RecordCountdown", RecordCountdown, 5},
      {"RecordingDiskSpaceLess3G", RecordingDiskSpaceLess3G, 6},
      {"RecordingDiskSpaceLess1G", RecordingDiskSpaceLess1G, 7},
      {"MicrophoneDisConnect", MicrophoneDisConnect, 8},
      {"RecordComplete", RecordComplete, 9},
      {"RecordSaveComplete", RecordSaveComplete, 10},
      {"ConnectMCUFailed", ConnectMCUFailed, 11},
      {"ResponseStartRecorder", ResponseStartRecorder, 0},
      {"ResponseStopRecorder", ResponseStopRecorder, 1},
      {"ResponseDiskSpaceLess3G", ResponseDiskSpaceLess3G, 2},
      {"ResponseDiskSpaceLess1G", ResponseDiskSpaceLess1G, 3},
      {"ResponseRecorderTimeOver1Hour", ResponseRecorderTimeOver1Hour, 4},
      {"ResponseButtonMsg", ResponseButtonMsg, 5},
      {"HeartbeatMsg", HeartbeatMsg, 6},
      {"DisableControl", DisableControl, 1},
      {"EnableControl", EnableControl, 2},
      {"SaveWithoutAsking", SaveWithoutAsking, 0},
      {"AskToSave", AskToSave, 1},
      {"UIController", UIController, 0},
      {"TrayMenu", TrayMenu, 1},
      {"PhysicalTray", PhysicalTray, 2},
      {"ManualControl", ManualControl, 0},
      {"SystemControl", SystemControl, 1},
      {"MovieConvertOptions::DeleteFiles", MovieConvertOptions::DeleteFiles, 0},
      {"MovieConvertOptions::ConvertFiles", MovieConvertOptions::ConvertFiles, 1},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.actual, row.expected) << row.name;
  }
}

// Payloads are 32-bit on the wire of the hub and in the Qt signals.
static_assert(sizeof(MvpType) == 4);
static_assert(sizeof(TavixRecorderTipsStates) == 4);
static_assert(sizeof(MCUMsgType) == 4);
static_assert(sizeof(HidControlMsg) == 4);
static_assert(sizeof(StopRecorderOptions) == 4);
static_assert(sizeof(Property_ControlMode) == 4);
static_assert(sizeof(Property_StopMode) == 4);
// MovieConvertOptions is a policy plus two flags, as its use below shows, and takes 8 bytes.
static_assert(sizeof(MovieConvertOptions) == 8);
static_assert(sizeof(Property_RecordTime) == 4);

// The frequent small messages must not allocate.
static_assert(mvp::any::stores_in_place<std::nullptr_t>);
// Small payloads, QString among them, must fit in mvp::any's inline storage.
static_assert(mvp::any::stores_in_place<bool>);
static_assert(mvp::any::stores_in_place<NativeWindowHandle>);
static_assert(mvp::any::stores_in_place<QString>);
static_assert(mvp::any::stores_in_place<TavixRecorderTipsStates>);
static_assert(mvp::any::stores_in_place<MCUMsgType>);
static_assert(mvp::any::stores_in_place<HidControlMsg>);
static_assert(mvp::any::stores_in_place<StopRecorderOptions>);
static_assert(mvp::any::stores_in_place<Property_ControlMode>);
static_assert(mvp::any::stores_in_place<Property_StopMode>);
static_assert(mvp::any::stores_in_place<MovieConvertOptions>);
static_assert(mvp::any::stores_in_place<Property_RecordTime>);

// String types, the record structs, and Property_FileSize, which carries a string, must not be
// stored inline.
static_assert(!mvp::any::stores_in_place<std::string>);
static_assert(!mvp::any::stores_in_place<std::wstring>);
static_assert(!mvp::any::stores_in_place<RecordOptions>);
static_assert(!mvp::any::stores_in_place<MicrophoneList>);
static_assert(!mvp::any::stores_in_place<MovieMetaDataContainer>);
static_assert(!mvp::any::stores_in_place<Property_FileSize>);

// Sends `value` through a hub to a handler that checks the type before taking
// it out, as the recorder's handlers do, and returns what the handler got.
template <class T>
T Deliver(MvpType id, const T& value) {
  mvp::Presenter<mvp::any> hub;
  // Default-constructed, so T needs a default constructor. On a type mismatch it stays default,
  // and typeMatched reports the failure.
  T received{};
  bool typeMatched = false;
  hub.Subscribe(id, [&](mvp::any message) {
    // The type is checked first, so a payload of another type is never cast.
    typeMatched = mvp::holds<T>(message);
    if (typeMatched) received = mvp::any_cast<T>(message);
  });
  // Exactly one handler, the one subscribed above, must be reached.
  EXPECT_EQ(hub.Emit(id, value), 1);
  EXPECT_TRUE(typeMatched) << MvpTypeName(id);
  return received;
}

TEST(MessageTable, RecordsArriveIntact) {
  // The id and name strings are arbitrary test data.
  const RecordOptions options{false, L"{0.0.1.00000000}.{mic-guid}", L"USB Microphone"};
  const RecordOptions gotOptions = Deliver(View_Model_SetRecordOptions, options);
  EXPECT_FALSE(gotOptions._useDefaultMic);
  EXPECT_EQ(gotOptions._micId, options._micId);
  EXPECT_EQ(gotOptions._micName, options._micName);

  MicrophoneList list;
  list._microphones = {{L"id-1", L"Built-in"}, {L"id-2", L"Headset"}};
  const MicrophoneList gotList = Deliver(Model_View_ShowMicrophoneSelection, list);
  ASSERT_EQ(gotList._microphones.size(), 2u);
  EXPECT_EQ(gotList._microphones[1].id, L"id-2");
  EXPECT_EQ(gotList._microphones[1].name, L"Headset");

  MovieMetaDataContainer movies;
  movies._tsFilePaths = {"C:\\rec\\a.ts", "C:\\rec\\b.ts"};
  EXPECT_EQ(Deliver(Model_Model_SetProcessMovieData, movies)._tsFilePaths, movies._tsFilePaths);

  const MovieConvertOptions convert{MovieConvertOptions::ConvertFiles, true, true};
  const MovieConvertOptions gotConvert = Deliver(ViewModel_Model_SetProcessMoviePolicy, convert);
  EXPECT_EQ(gotConvert._policy, MovieConvertOptions::ConvertFiles);
  EXPECT_TRUE(gotConvert._showAnimation);
  EXPECT_TRUE(gotConvert._showSaveComplete);

  EXPECT_EQ(Deliver(ViewModel_Model_ReportRecordingStop, Property_RecordTime{3599})._recordTime, 3599);
  // The same id carries both Property_RecordTime and Property_FileSize. The payload's type,
  // checked in the handler, decides what comes out.
  EXPECT_EQ(Deliver(ViewModel_Model_ReportRecordingStop, Property_FileSize{"12.500000"})._fileSize,
            "12.500000");
  // Non-ASCII text shows a QString payload arrives unchanged.
  EXPECT_EQ(Deliver(Model_View_ShowTrayIconMsg, QString::fromUtf8("麦克风已断开")),
            QString::fromUtf8("麦克风已断开"));
  // The handle is expected to compare equal to the plain number it was built from.
  EXPECT_EQ(Deliver(View_Model_SetFilterWindow, NativeWindowHandle{0x1234}), 0x1234u);
  EXPECT_EQ(Deliver(Model_Model_StartMonitoringMicrophone, std::wstring(L"mic-id")), L"mic-id");
  EXPECT_EQ(Deliver(Model_Model_SentMCUResponse, ResponseDiskSpaceLess1G), ResponseDiskSpaceLess1G);
}

TEST(MessageTable, McuReportsTravelInQtVariants) {
  // A nonzero id means MCUMsgType is registered with Qt's meta-type system.
  EXPECT_NE(qMetaTypeId<MCUMsgType>(), 0);
  const QVariant variant = QVariant::fromValue(ResponseStopRecorder);
  ASSERT_TRUE(variant.canConvert<MCUMsgType>());
  // The value must survive the round trip through QVariant unchanged.
  EXPECT_EQ(variant.value<MCUMsgType>(), ResponseStopRecorder);
}

}  // namespace
