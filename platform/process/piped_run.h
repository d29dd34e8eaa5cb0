// Running a program whose standard output the caller reads as it comes.
// Standard input and error stay the caller's. The output arrives in chunks of
// at most 128 bytes on a reader thread of its own; the run waits for the
// program without a time-out and returns once the reader has seen the end.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::process {

constexpr std::size_t kPipeChunkBytes = 128;

struct PipedRunResult {
  bool started = false;
  int startError = 0;           // the system's error number when not started
  bool outputCaptured = false;  // false when no pipe could be made (output inherited)
  bool exited = false;          // ended by itself: exitCode holds its status
  int exitCode = 0;
  int signalNumber = 0;         // the signal that ended it, when not exited
};

struct PipedRunHandlers {
  std::function<void(std::string_view chunk)> onChunk;  // on the reader thread
  std::function<void()> onOutputEnd;                    // on the reader thread, once
};

// Starts program (a path in either form, resolved as ResolveProgram does)
// with the arguments as a list, nothing through a shell.
TAVIX_PLATFORM_EXPORT PipedRunResult RunWithPipedOutput(const std::string& program,
                                                        const std::vector<std::string>& arguments,
                                                        const PipedRunHandlers& handlers);

}  // namespace platform::process
