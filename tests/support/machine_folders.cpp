/*
 * Points the environment variables at the test's own folders, and ScopedEnvironment puts them back
 * when the object goes.
 */
#include "tests/support/machine_folders.h"

namespace testsupport {

SettingsFolders::SettingsFolders() {
  environment_.Set("APPDATA", appData());
  environment_.Set("ALLUSERSPROFILE", allUsers());
}

TemporaryDrive::TemporaryDrive(char letter) {
  mapping_.Set(std::string("TAVIX_DRIVE_") + letter, folder_.path());
}

}  // namespace testsupport
