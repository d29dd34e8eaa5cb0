// Environment variables a test sets, put back as they were (value, or not
// set at all) when the object goes.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  // One variable at once: ScopedEnvironment drive("TAVIX_DRIVE_D", "/srv").
  ScopedEnvironment(const std::string& name, const char* value) { Set(name, value); }
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // A null value unsets the variable. The value before the first Set of a
  // name is the one put back.
  void Set(const std::string& name, const char* value);
  void Set(const std::string& name, const std::string& value) { Set(name, value.c_str()); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
