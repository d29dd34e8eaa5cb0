// Records the recording model's messages in the order it sends them, as short
// texts: "7 tip 2" for one emitted at once, "~7 tip 2" for one queued,
// "~21 text <message>" for a tray message.
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "settings/Tools.h"

namespace recordingtest {

// The payload types are tried in order and the first match names the text. A payload of none of
// them gives "other" with its held type name, so a new payload type still shows up in a test's
// failure.
inline std::string Describe(int id, const mvp::any& value) {
  std::string text = std::to_string(id) + " ";
  if (mvp::holds<std::nullptr_t>(value)) return text + "null";
  if (const auto* tip = mvp::any_cast<TavixRecorderTipsStates>(&value)) {
    return text + "tip " + std::to_string(static_cast<int>(*tip));
  }
  if (const auto* response = mvp::any_cast<MCUMsgType>(&value)) {
    return text + "mcu " + std::to_string(static_cast<int>(*response));
  }
  if (const auto* stop = mvp::any_cast<StopRecorderOptions>(&value)) {
    return text + "stop " + std::to_string(static_cast<int>(*stop));
  }
  if (const auto* files = mvp::any_cast<MovieMetaDataContainer>(&value)) {
    text += "files";
    for (const auto& file : files->_tsFilePaths) text += " " + file;
    return text;
  }
  if (const auto* convert = mvp::any_cast<MovieConvertOptions>(&value)) {
    // Each field goes through std::to_string, so flags print as 0 or 1, as in the tests' "~12
    // convert 1 0 0".
    return text + "convert " + std::to_string(convert->_policy) + " " +
           std::to_string(convert->_showAnimation) + " " +
           std::to_string(convert->_showSaveComplete);
  }
  if (const auto* list = mvp::any_cast<MicrophoneList>(&value)) {
    text += "mics";
    for (const auto& device : list->_microphones) {
      text += " " + WideToUtf8(device.id) + "/" + WideToUtf8(device.name);
    }
    return text;
  }
  if (const auto* savedShort = mvp::any_cast<RecordingSavedShort>(&value)) {
    return text + "short " + std::to_string(savedShort->_savedSeconds) + "/" +
           std::to_string(savedShort->_recordedSeconds);
  }
  if (const auto* micId = mvp::any_cast<std::wstring>(&value)) return text + "mic " + WideToUtf8(*micId);
  if (const auto* shown = mvp::any_cast<QString>(&value)) return text + "text " + shown->toStdString();
  return text + "other " + mvp::held_type_name(value);
}

class RecordedMessages {
 public:
  // The sink for queued messages.
  std::function<void(MvpType, mvp::any)> QueuedSink() {
    // The tilde marks messages that are posted rather than emitted. The sink captures this, so the
    // recorder must outlive every copy of it.
    return [this](MvpType id, mvp::any value) { Add("~" + Describe(id, value)); };
  }

  // Records what is emitted on the hub under these ids.
  void Listen(MvpManager& hub, const std::vector<MvpType>& ids) {
    for (MvpType id : ids) {
      // The handler is given only the value, so the id is captured for the text.
      hub._presenter->Subscribe(id, [this, id](mvp::any value) { Add(Describe(id, value)); });
    }
  }

  void Add(const std::string& text) {
    // Handlers on the hub's threads and the posting sink can add at the same time, so every access
    // to texts_ holds mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller reads a snapshot that later adds do not
    // change.
    return texts_;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }

 private:
  // Mutable so that the const Texts can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Every id the recording model emits.
inline std::vector<MvpType> EmittedIds() {
  // Listen subscribes only these ids. A message under any other id is recorded only if it goes
  // through QueuedSink.
  return {Model_View_ShowMicrophoneSelection, Model_View_StartRecordingTimer,
          Model_View_StopRecordingTimer,      Model_View_ShowRecorderTipWindow,
          Model_Model_SetProcessMovieData,    ViewModel_Model_SetProcessMoviePolicy,
          Model_Model_StartHDDWatch,          Model_Model_StopHDDWatch,
          Model_Model_SentMCUResponse,        Model_Model_StartMonitoringMicrophone,
          Model_Model_StopMonitoringMicrophone, Model_View_AskUserSaveDisk,
          Model_Model_ReportRecordingStart,   Model_View_SetSavedShort};
}

}  // namespace recordingtest
