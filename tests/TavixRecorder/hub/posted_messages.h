// Records what a model posts, in the order it posts it, as short texts:
//   "1 true", "2 null", "7 tip 10", "207 size 10.000000", "207 null",
//   "210 10.000000", "211 <path>", "21 <text>", "204 mode 2", "9 options 1",
//   "207 stop mode 0", "25 file <path>".
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hub/MvpManager.h"
#include "hub/MvpType.h"
#include "platform/fs/file_place.h"
#include "tests/support/child_process.h"

namespace savingtest {

// Tries each known payload type in a fixed order and the first match names the text, so a message
// of id 7 holding tip 10 becomes "7 tip 10"; a type matched nowhere ends as "other" plus the held
// type's name.
inline std::string Describe(int id, const mvp::any& value) {
  std::string text = std::to_string(id) + " ";
  if (mvp::holds<std::nullptr_t>(value)) return text + "null";
  if (const auto* flag = mvp::any_cast<bool>(&value)) return text + (*flag ? "true" : "false");
  if (const auto* tip = mvp::any_cast<TavixRecorderTipsStates>(&value)) {
    return text + "tip " + std::to_string(static_cast<int>(*tip));
  }
  if (const auto* size = mvp::any_cast<Property_FileSize>(&value)) {
    return text + "size " + size->_fileSize;
  }
  if (const auto* string = mvp::any_cast<std::string>(&value)) return text + *string;
  if (const auto* mode = mvp::any_cast<Property_ControlMode>(&value)) {
    return text + "mode " + std::to_string(static_cast<int>(*mode));
  }
  if (const auto* options = mvp::any_cast<StopRecorderOptions>(&value)) {
    return text + "options " + std::to_string(static_cast<int>(*options));
  }
  if (const auto* stopMode = mvp::any_cast<Property_StopMode>(&value)) {
    return text + "stop mode " + std::to_string(static_cast<int>(*stopMode));
  }
  if (const auto* qstring = mvp::any_cast<QString>(&value)) return text + qstring->toStdString();
  // A file list prints as "files" and then each path after a space; an empty list leaves just
  // "<id> files".
  if (const auto* files = mvp::any_cast<MovieMetaDataContainer>(&value)) {
    text += "files";
    for (const auto& file : files->_tsFilePaths) text += " " + file;
    return text;
  }
  if (const auto* file = mvp::any_cast<RecordingFile>(&value)) {
    // A recording file with no place prints "none" rather than a path.
    return text + "file " + (file->_place ? file->_place->Path() : "none");
  }
  return text + "other " + mvp::held_type_name(value);
}

class PostedMessages {
 public:
  // The returned function keeps a pointer to this object, so this object must outlive every caller
  // of the function.
  std::function<void(MvpType, mvp::any)> Sink() {
    return [this](MvpType id, mvp::any value) { Add(id, value); };
  }

  // Records the hub's messages of these ids as they are dispatched.
  void Listen(MvpManager& hub, const std::vector<MvpType>& ids) {
    for (MvpType id : ids) {
      // Each subscription also keeps this pointer, so this object must outlive the hub's
      // dispatching to it.
      hub._presenter->Subscribe(id, [this, id](mvp::any value) { Add(id, value); });
    }
  }

  void Add(int id, const mvp::any& value) {
    // Messages may arrive on other threads than the test's, so each append and read of the list
    // takes the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(Describe(id, value));
  }

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so callers can read it while new messages keep coming.
    return texts_;
  }

  bool Contains(const std::string& text) const {
    for (const auto& seen : Texts()) {
      if (seen == text) return true;
    }
    return false;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }

  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    // Checks again and again until the text appears or the timeout passes, and returns whether it
    // appeared.
    return testsupport::WaitUntil([&] { return Contains(text); }, timeout);
  }

 private:
  // Mutable so the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace savingtest
