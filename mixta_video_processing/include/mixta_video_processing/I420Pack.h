// An I420 picture's planes packed into one byte string.
#pragma once

#include <string>

#include "mixta_video_processing/mixta_video_processing_export.h"

struct AVFrame;

// Appends the Y rows (width bytes each), then the U rows and the V rows
// ((width + 1) / 2 bytes, (height + 1) / 2 rows each) to out, without the
// frame's line padding. A null or non-I420 (YUV420P) frame leaves out as it is.
MIXTA_VIDEO_PROCESSING_EXPORT void YUV420P_AVFrame2Pack(AVFrame* frame, std::string& out);
