/*
 * Implements the helpers the window tests share: a describer that turns hub values into short
 * "type=value" strings, and a recorder that subscribes to hub ids and stores each message under
 * one mutex together with whether it arrived on the GUI thread. It also provides event-loop pumps
 * with a deadline, log reading and counting, and the switch to a test screen. Every reader of the
 * recorder takes the same mutex, so tests may read it while hub workers are still delivering;
 * Sorted and Of work on the copy that All returns.
 */
#include "tests/TavixRecorder/windows/window_test_support.h"

#include <algorithm>
#include <thread>

#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "platform/log/logging.h"
#include "platform/ui/screen.h"
#include "platform/ui/top_layer.h"
#include "tests/support/child_process.h"

namespace windowtest {
namespace {

// Writes "name=<integer>" and returns true only when value holds T, so Describe's chain stops at
// the first matching type; a HidControlMsg holding 1 gives "HidControlMsg=1".
template <class T>
bool DescribeEnum(const mvp::any& value, const char* name, std::string* out) {
  if (!mvp::holds<T>(value)) return false;
  *out = std::string(name) + "=" + std::to_string(static_cast<int>(mvp::any_cast<T>(value)));
  return true;
}

// Goes through QString so that wide microphone ids and names come out as UTF-8 rather than being
// cut to single bytes.
std::string Narrow(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

}  // namespace

// Each check that finds a way to take the keyboard appends one phrase ending in "; ", so an empty
// result means none did; a focusable child with no objectName shows only as "; ".
std::string KeyboardTakers(const QWidget& window) {
  std::string takers;
  if (!window.testAttribute(Qt::WA_ShowWithoutActivating)) takers += "activated on show; ";
  if (!(window.windowFlags() & Qt::WindowDoesNotAcceptFocus)) takers += "accepts focus; ";
  if (window.focusPolicy() != Qt::NoFocus) takers += "the window takes focus; ";
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->focusPolicy() != Qt::NoFocus) takers += widget->objectName().toStdString() + "; ";
  }
  return takers;
}

// The window is looked up by its native id, and winId creates the native window if it does not
// exist yet.
bool AboveEveryWindow(const QWidget& window) {
  return (window.windowFlags() & Qt::BypassWindowManagerHint) &&
         platform::ui::ProcessTopLayer().IsKept(static_cast<std::uint64_t>(window.winId()));
}

// Types are tried in a fixed order and the first match returns; a value of none of them falls
// through to "other:" plus the held type's name, so an unlisted type still shows in test output.
std::string Describe(const mvp::any& value) {
  std::string out;
  if (mvp::holds<std::nullptr_t>(value)) return "nullptr";
  if (DescribeEnum<TavixRecorderTipsStates>(value, "TavixRecorderTipsStates", &out) ||
      DescribeEnum<HidControlMsg>(value, "HidControlMsg", &out) ||
      DescribeEnum<StopRecorderOptions>(value, "StopRecorderOptions", &out) ||
      DescribeEnum<Property_ControlMode>(value, "Property_ControlMode", &out) ||
      DescribeEnum<Property_StopMode>(value, "Property_StopMode", &out) ||
      DescribeEnum<MCUMsgType>(value, "MCUMsgType", &out)) {
    return out;
  }
  if (mvp::holds<Property_RecordTime>(value)) {
    return "Property_RecordTime=" + std::to_string(mvp::any_cast<Property_RecordTime>(value)._recordTime);
  }
  if (mvp::holds<MovieConvertOptions>(value)) {
    const auto& options = mvp::any_cast<MovieConvertOptions>(value);
    return "MovieConvertOptions=" + std::to_string(options._policy) + "/" +
           (options._showAnimation ? "true" : "false") + "/" +
           (options._showSaveComplete ? "true" : "false");
  }
  if (mvp::holds<RecordOptions>(value)) {
    const auto& options = mvp::any_cast<RecordOptions>(value);
    return std::string("RecordOptions=") + (options._useDefaultMic ? "true" : "false") + "/" +
           Narrow(options._micId) + "/" + Narrow(options._micName);
  }
  if (mvp::holds<NativeWindowHandle>(value)) return "NativeWindowHandle";
  if (mvp::holds<QString>(value)) return "QString=" + mvp::any_cast<QString>(value).toStdString();
  return std::string("other:") + mvp::held_type_name(value);
}

// One subscription per id; the callback runs on whatever thread the hub delivers on, so it records
// that thread and appends under the mutex.
HubRecorder::HubRecorder(MvpManager& hub, const std::vector<int>& ids) {
  for (int id : ids) {
    hub._presenter->Subscribe(id, [this, id](mvp::any value) {
      // Comparing with the application object's thread lets tests tell delivery on the GUI thread
      // from delivery on any other thread.
      const bool onGui = QThread::currentThread() == QCoreApplication::instance()->thread();
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({id, Describe(value), onGui});
    });
  }
}

// Returns a copy so callers iterate without holding the lock while deliveries continue.
std::vector<Received> HubRecorder::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::string> HubRecorder::Sorted() const {
  std::vector<std::string> lines;
  for (const Received& r : All()) lines.push_back(std::to_string(r.id) + " " + r.value);
  // The order is lexical on the whole line, so "12 x" comes before "3 x"; expected lists must be
  // sorted the same way.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<Received> HubRecorder::Of(int id) const {
  std::vector<Received> matching;
  for (const Received& r : All()) {
    if (r.id == id) matching.push_back(r);
  }
  return matching;
}

std::size_t HubRecorder::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

void HubRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}

std::vector<int> AllIds() {
  return {View_Model_StartRecorder,
          View_Model_SetRecordOptions,
          Model_View_ShowRecorderTipWindow,
          ViewModel_Model_RequestStartRecord,
          ViewModel_Model_RequestStopRecord,
          ViewModel_Model_SetProcessMoviePolicy,
          View_Model_SetFilterWindow,
          View_ViewModel_ControlMsg,
          ViewModel_Model_ReportRecorderStart,
          View_Model_ReportCancelCountdown,
          ViewModel_Model_ReportRecordingStop,
          View_Model_ReportCleanDisk,
          View_Model_ReportDiskSpaceNotice,
          Model_Model_ReportSaveRecorded,
          View_Model_ReportCancelSaveRecorded,
          View_Model_ReportOpenRecorderFolder,
          View_Model_ReportContinueRecord,
          View_Model_ReportRecoverRecord};
}

// Events are processed for up to 5 ms before each check, so even a condition already true gets one
// turn of the loop. The deadline is tested only after a failed check, so a condition that becomes
// true on the last turn still counts. The 2 ms sleep keeps the loop from spinning.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void PumpFor(std::chrono::milliseconds duration) {
  // A condition that never holds runs PumpUntil to its deadline; its false result is ignored.
  PumpUntil([] { return false; }, duration);
}

std::string LogText() { return testsupport::ReadFile(platform::log::CurrentLogFile()); }

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Searching again from one past each match counts overlapping matches: "aa" in "aaa" gives 2.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Also resets the taskbar to none, so a test that wants a taskbar must set it after this call, as
// the placement test does.
void UseTestScreen(const QRect& screen) {
  platform::ui::SetScreenGeometryForTesting([screen] { return screen; });
  platform::ui::SetTaskbarLocatorForTesting([]() -> std::optional<QRect> { return std::nullopt; });
}

}  // namespace windowtest
