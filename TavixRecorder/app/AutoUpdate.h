// Applies an update that the local update service prepared: once a run,
// after the start-up message, it lets the update library take one step; when
// an installer is prepared it waits until no recording runs, none is being
// saved and no window of the recorder is shown, then hands over to the
// library's Execute, which starts the installer and ends the program. When
// Execute declines (no installer of another version, no valid signature) the
// recorder runs on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "hub/MvpManager.h"

class AutoUpdate {
 public:
  // What the search asks of the update library (the TavixUpdateManager
  // singleton unless a test gives its own).
  struct Library {
    std::function<void()> oneStep;
    std::function<bool()> isUpdatePrepared;
    std::function<bool()> execute;
    std::function<void()> cancel;
    // How long nothing may change before Execute: a window asked for just
    // now (the "saved" tip after a conversion) reports its showing a moment
    // later.
    std::chrono::milliseconds quietPeriod = std::chrono::seconds(3);
  };

  // The update library's TavixUpdateManager singleton.
  static Library UpdateManagerLibrary();

  explicit AutoUpdate(std::shared_ptr<MvpManager> mvpManager);
  AutoUpdate(std::shared_ptr<MvpManager> mvpManager, Library library);
  ~AutoUpdate();
  AutoUpdate(const AutoUpdate&) = delete;
  AutoUpdate& operator=(const AutoUpdate&) = delete;

  void Start();

  void OnMVPStartRecorder(mvp::any value);
  void OnMVPStopRecorder(mvp::any value);
  void OnMVPStartAutoUpdate(mvp::any value);
  void OnMVPRecorderResponse(mvp::any value);
  void OnMVPTip(mvp::any value);
  void OnMVPConvertPolicy(mvp::any value);
  void OnMVPRecordingStopReported(mvp::any value);
  void OnMVPControlMsg(mvp::any value);

  struct State;

 private:
  std::shared_ptr<MvpManager> _mvpManager;
  std::shared_ptr<State> _state;  // shared with the search thread
};
