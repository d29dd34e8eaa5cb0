// How often the dialog mode has run on this machine, and whether an upgrade
// has been completed: [Settings] UpdateCounts and UpdateSuccess of the counter
// INI. The dialog mode runs at most five times, and never after a success.
#pragma once

#include <string>

// The integer a profile value starts with (as the profile functions read
// integers); 0 when absent or not a number.
int ReadProfileInt(const std::string& file, const std::string& section, const std::string& key);

// Writes a [Settings] value as decimal text, creating the folder and the file
// when they are missing; a failure is not reported.
void WriteCounterValue(const std::string& counterIni, const std::string& key, int value);

// Logs and returns false when this run must end at once; otherwise counts the
// run (creating the folder and file when missing) and returns true.
bool AdmitDialogRun(const std::string& counterIni);
