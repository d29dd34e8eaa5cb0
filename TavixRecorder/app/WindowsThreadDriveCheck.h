// The windows' thread never waits on the recordings' drive: besides the
// calls asked of the drive's owner, every file-system call the platform
// layer makes there from that thread is caught, whoever makes it.
#pragma once

// Once the settings' folders are known (after the helper's set-up); the
// windows' thread is the one named to RecordingsDrive::SetForbiddenThread.
void CatchDriveCallsOnTheWindowsThread();
