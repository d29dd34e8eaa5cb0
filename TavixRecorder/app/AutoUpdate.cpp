#include "app/AutoUpdate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hub/FreeToStartGate.h"
#include "hub/MvpType.h"
#include "LibTavixUpdateManager/TavixUpdateManager.h"
#include "platform/log/logging.h"

// What the search thread and the handlers share. The thread holds it, so it
// outlives the AutoUpdate object; destruction only wakes the thread.
struct AutoUpdate::State {
  AutoUpdate::Library library;
  std::mutex mutex;
  std::condition_variable changed;
  bool searchStarted = false;
  bool recording = false;  // from the start of a recording to its stop request
  bool saving = false;     // from that stop to the end of its saving
  bool ended = false;      // the AutoUpdate object is gone
  FreeToStartGate windows; // the recorder's shown windows
  unsigned long generation = 0;  // counts every change

  bool MayExecute() { return !recording && !saving && windows.IsFree(); }
  // Call with the mutex held, after a change.
  void Changed() {
    ++generation;
    changed.notify_all();
  }
  void SetSaving(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    saving = value;
    Changed();
  }
};

namespace {

// How often the waiting search looks again even without a message.
constexpr std::chrono::seconds kWaitStep(10);

void SearchUpdateWork(std::shared_ptr<AutoUpdate::State> state) {
  state->library.oneStep();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->ended) return;
  }
  if (!state->library.isUpdatePrepared()) {
    TLOG(1) << "no update prepared";
    return;
  }
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
      while (!state->ended && !state->MayExecute()) state->changed.wait_for(lock, kWaitStep);
      if (state->ended) {
        TLOG(1) << "AutoUpdate ended before the update could run";
        return;
      }
      const unsigned long seen = state->generation;
      if (!state->changed.wait_for(lock, state->library.quietPeriod,
                                   [&] { return state->ended || state->generation != seen; }))
        break;
    }
  }
  TLOG(1) << "检测到自动升级已经就绪，且未在录制状态，执行自动升级并退出应用程序。";
  const bool executed = state->library.execute();
  // Execute returns only when it started nothing.
  TLOG(2) << "the update did not run (Execute returned " << executed << "); the recorder runs on";
}

}  // namespace

AutoUpdate::Library AutoUpdate::UpdateManagerLibrary() {
  Library library;
  library.oneStep = [] { TavixUpdateManager::Instance().OneStep(); };
  library.isUpdatePrepared = [] { return TavixUpdateManager::Instance().IsUpdatePrepared(); };
  library.execute = [] { return TavixUpdateManager::Instance().Execute(); };
  library.cancel = [] { TavixUpdateManager::Instance().CancelUpdate(); };
  return library;
}

AutoUpdate::AutoUpdate(std::shared_ptr<MvpManager> mvpManager)
    : AutoUpdate(std::move(mvpManager), UpdateManagerLibrary()) {}

AutoUpdate::AutoUpdate(std::shared_ptr<MvpManager> mvpManager, Library library)
    : _mvpManager(std::move(mvpManager)), _state(std::make_shared<State>()) {
  _state->library = std::move(library);
}

AutoUpdate::~AutoUpdate() {
  bool searching = false;
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->ended = true;
    _state->recording = false;
    searching = _state->searchStarted;
    _state->Changed();
  }
  // A request that waits for the service wakes, and none starts after it; no
  // Execute follows. The library may still be connecting to the service, so
  // the cancel runs on a thread of its own: the recorder's end never waits.
  if (searching && _state->library.cancel) std::thread(_state->library.cancel).detach();
}

void AutoUpdate::Start() {
  auto& presenter = *_mvpManager->_presenter;
  presenter.Subscribe(View_Model_StartRecorder, [this](mvp::any value) { OnMVPStartRecorder(std::move(value)); });
  presenter.Subscribe(ViewModel_Model_RequestStopRecord,
                      [this](mvp::any value) { OnMVPStopRecorder(std::move(value)); });
  presenter.Subscribe(Model_Model_StartAutoUpdate, [this](mvp::any value) { OnMVPStartAutoUpdate(std::move(value)); });
  presenter.Subscribe(Model_Model_SentMCUResponse,
                      [this](mvp::any value) { OnMVPRecorderResponse(std::move(value)); });
  presenter.Subscribe(Model_View_ShowRecorderTipWindow,
                      [this](mvp::any value) { OnMVPTip(std::move(value)); });
  presenter.Subscribe(ViewModel_Model_SetProcessMoviePolicy,
                      [this](mvp::any value) { OnMVPConvertPolicy(std::move(value)); });
  presenter.Subscribe(ViewModel_Model_ReportRecordingStop,
                      [this](mvp::any value) { OnMVPRecordingStopReported(std::move(value)); });
  presenter.Subscribe(View_ViewModel_ControlMsg, [this](mvp::any value) { OnMVPControlMsg(std::move(value)); });
  TLOG(1) << "连接AutoUpdate";
}

void AutoUpdate::OnMVPStartRecorder(mvp::any) {
  std::lock_guard<std::mutex> lock(_state->mutex);
  _state->recording = true;
  _state->Changed();
}

void AutoUpdate::OnMVPStopRecorder(mvp::any) {
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    // The stop of a running recording is followed by its saving: the save
    // question, the conversion and its animation.
    if (_state->recording) _state->saving = true;
    _state->recording = false;
    _state->Changed();
  }
}

void AutoUpdate::OnMVPRecorderResponse(mvp::any value) {
  const auto* response = mvp::any_cast<MCUMsgType>(&value);
  if (response == nullptr || *response != ResponseStopRecorder) return;
  // The recording's threads have ended. Its saving goes on only through what
  // the stop sends next: the save question (at once, on this thread) or a
  // conversion (queued; the quiet period lets it arrive). A recording that
  // failed sends neither.
  _state->SetSaving(false);
}

void AutoUpdate::OnMVPTip(mvp::any value) {
  const auto* tip = mvp::any_cast<TavixRecorderTipsStates>(&value);
  if (tip == nullptr || *tip != RecordComplete) return;
  // The save question: its answer decides the saving.
  _state->SetSaving(true);
}

void AutoUpdate::OnMVPConvertPolicy(mvp::any value) {
  const auto* options = mvp::any_cast<MovieConvertOptions>(&value);
  if (options == nullptr) return;
  // Deleting ends the saving; a conversion runs until its stop report.
  _state->SetSaving(options->_policy == MovieConvertOptions::ConvertFiles);
}

void AutoUpdate::OnMVPRecordingStopReported(mvp::any value) {
  // The conversion's last word is the stop report without a property.
  if (mvp::any_cast<std::nullptr_t>(&value) == nullptr) return;
  _state->SetSaving(false);
}

void AutoUpdate::OnMVPControlMsg(mvp::any value) {
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->windows.Apply(value);
    _state->Changed();
  }
}

void AutoUpdate::OnMVPStartAutoUpdate(mvp::any) {
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    if (_state->searchStarted || _state->ended) return;  // once a run
    _state->searchStarted = true;
  }
  std::thread(SearchUpdateWork, _state).detach();
}
