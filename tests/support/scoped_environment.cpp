/*
 * Set saves each name's prior state once (a value, or nullopt when unset) and then sets or unsets
 * it. The destructor restores every saved name.
 */
#include "tests/support/scoped_environment.h"

#include <stdlib.h>

namespace testsupport {

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

void ScopedEnvironment::Set(const std::string& name, const char* value) {
  // Only the first Set of a name saves anything, so repeated Sets still put back the value from
  // before the first one.
  if (saved_.count(name) == 0) {
    const char* old = getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value, 1);
  else unsetenv(name.c_str());
}

}  // namespace testsupport
