// A user's clicks on the recorder program's windows on a test's X display
// (the DISPLAY of the test's environment), through xdotool.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/recorder_run.h"

namespace testsupport {

// The shown window of the recorder of that title (xdotool's id), 0 while
// there is none.
std::uint64_t ShownWindow(const std::string& title);

// The recording timer's stop button; true once the recording has stopped.
bool ClickStop(const RecorderRun& run);

// "保存" on the question that follows a stop; true once the conversion has
// started.
bool StartSaving(const RecorderRun& run);

// "保存" on the question that follows a stop; true once the MP4 is saved.
bool ClickSave(const RecorderRun& run);

// Types the folder into the folder question's dialog and presses Return;
// true once the program has taken the answer.
bool AnswerFolderQuestion(const RecorderRun& run, const std::string& folder);

// A click on a microphone of the chooser (row 1 to 6), which chooses it;
// true once the program has taken the choice.
bool ChooseMicrophone(const RecorderRun& run, int row);

// "继续" on the question that offers, at start, what an interrupted
// recording left; true once its conversion is asked for.
bool ClickContinue(const RecorderRun& run);

}  // namespace testsupport
