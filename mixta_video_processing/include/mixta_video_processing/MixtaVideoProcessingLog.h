// The library writes no log files: every line goes to the one callback set
// here (none at load, so nothing is logged until the host sets it).
#pragma once

#include "mixta_video_processing/mixta_video_processing_export.h"
#include "mixta_video_processing/log_callback.h"

// A null callback stops the library's logging for lines made after the call.
MIXTA_VIDEO_PROCESSING_EXPORT void SetMixtaVideoProcessingLogCallback(LogCallback callback);
