// The windows' thread never waits on the recordings' drive: besides the
// calls asked of the drive's owner, every file-system call the platform
// layer makes there from that thread is caught, whoever makes it.
#pragma once

// From the program's start on; the windows' thread is the one named to
// RecordingsDrive::SetForbiddenThread.
void CatchDriveCallsOnTheWindowsThread();
