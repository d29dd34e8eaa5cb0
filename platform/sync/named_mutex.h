// A named mutex held for a process's life, such as the launcher's
// "Global\UpgraderGxaTo41_{...}" single-instance mutex.
//
// The holder binds an abstract-namespace Unix socket named after the mutex,
// so the kernel frees the name when the holder dies, however it dies.
// $TAVIX_SYNC_NAMESPACE, when set, keeps separate sets of names apart.
#pragma once

#include <memory>
#include <string>

#include "tavix_platform_export.h"

namespace platform::sync {

class TAVIX_PLATFORM_EXPORT NamedMutex {
 public:
  enum class Opened {
    Created,   // this process holds the name now
    Existing,  // another process holds it
    Failed     // neither could be told
  };

  // Takes the name when free. Returns the held mutex when Created, else null.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, Opened* opened);

  ~NamedMutex();  // frees the name
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

 private:
  explicit NamedMutex(int fd);
  int fd_;
};

}  // namespace platform::sync
