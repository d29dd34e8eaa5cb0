// The folders of the Windows machine the code under test expects, each a
// temporary folder of the test's own, kept apart from the machine's: mapped
// while the object lives, the variables put back and the folder removed when
// it goes.
#pragma once

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"

namespace testsupport {

// %APPDATA% and %ALLUSERSPROFILE% (root/appdata and root/allusers): the
// settings, the INI files and the registry's store, of the current user and
// of the machine. The folders themselves are not made: the code under test
// makes what it writes into.
class SettingsFolders {
 public:
  SettingsFolders();

  const std::string& root() const { return folder_.path(); }
  std::string appData() const { return root() + "/appdata"; }
  std::string allUsers() const { return root() + "/allusers"; }

 private:
  TempFolder folder_;
  ScopedEnvironment environment_;  // put back before the folder goes
};

// A drive letter (d: unless told) that stands for a temporary folder.
class TemporaryDrive {
 public:
  explicit TemporaryDrive(char letter = 'D');
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  ScopedEnvironment mapping_;
};

}  // namespace testsupport
