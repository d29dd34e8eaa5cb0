// Which encoder a recording uses.
#pragma once

#include <memory>

#include "codec/VideoCodec.h"

// Quick Sync when this machine offers it, libx264 otherwise.
std::shared_ptr<VideoCodec> MakePreferredVideoCodec(bool quickSyncAvailable);
std::shared_ptr<VideoCodec> MakePreferredVideoCodec();
