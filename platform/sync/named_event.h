// A named, auto-reset event shared between processes of one user, such as
// "Global\TavixRecorder".
//
// The creator owns an abstract-namespace Unix socket named after the event, so
// the kernel frees the name when the creator dies, however it dies. Another
// process that finds the name taken signals the event by connecting to it.
// Only peers of the same user are heard, and only an owner of the same user
// is signalled. $TAVIX_SYNC_NAMESPACE, when set, keeps separate sets of names
// apart (parallel tests).
#pragma once

#include <memory>
#include <string>

#include "tavix_platform_export.h"

namespace platform::sync {

class TAVIX_PLATFORM_EXPORT NamedEvent {
 public:
  enum class Opened {
    Created,   // this process owns the event now
    Existing,  // another process owns it; Set() signals that process
    Failed     // neither
  };
  enum class WaitResult { Signalled, Closed };

  // Creates the event or opens the one another process owns. Returns null
  // (and Failed) when neither is possible.
  static std::unique_ptr<NamedEvent> Create(const std::string& name, Opened* opened);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Signals the event: the owner's next (or current) Wait returns Signalled.
  bool Set();

  // Owner only: blocks until the event is signalled or Close() is called.
  // Auto-reset: a wait takes the signal and every other one that waits with
  // it, so signals that arrive while one is pending release one wait. On an
  // opened (not owned) event it returns Closed at once.
  WaitResult Wait();

  // Wakes a blocked Wait with Closed; later waits return Closed at once.
  // Safe from any thread. The object may be destroyed once the waiting thread
  // has returned.
  void Close();

 private:
  struct Impl;
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::sync
