#include "app/RunningParts.h"

#include "app/MainHelper.h"
#include "app/ModelManager.h"
#include "app/SecondLaunchHandler.h"
#include "app/ViewManager.h"
#include "hub/RecordingsDrive.h"
#include "platform/log/logging.h"

// The wait thread and the hub's workers call into the components, and so do
// the models' own threads (a recording's set-up and a conversion send to the
// other models on the sender's thread): all of them end before the first
// component goes. A running recording is stopped, its file stays for the
// next start's recovery.
void RunningParts::End(int result) {
  if (ended) return;
  ended = true;
  // A drive that does not answer never holds the end; one that answers
  // still takes the recording's last bytes.
  RecordingsDrive::Instance().ProgramEnds();
  mainHelper.StopWaiting();
  if (mvpManager) mvpManager->_presenter->StopWorkers();
  if (modelManager) modelManager->EndWork();
  viewManager.reset();
  modelManager.reset();
  secondLaunch.reset();
  mvpManager.reset();
  TLOG(1) << "TavixRecorder ends with " << result;
}
