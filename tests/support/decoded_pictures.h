// A video file's pictures as the real ffmpeg decodes them, strictly: its
// messages (warnings and errors) and one MD5 per picture, in order.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/child_process.h"

namespace testsupport {

struct DecodedPictures {
  int exitCode = -1;
  std::string messages;
  std::vector<std::string> md5s;
};

// Decodes the first video stream of input; the sums go to sumsPath. The
// probe may read the whole of a test's stream: full-screen key pictures
// would otherwise be too few in its default share to estimate the rate.
inline DecodedPictures DecodePictures(const std::string& input, const std::string& sumsPath) {
  const auto run = platform::process::Run(
      "ffmpeg", {"-nostdin", "-v", "warning", "-xerror", "-probesize", "200M", "-i", input, "-map",
                 "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-y", sumsPath},
      std::chrono::seconds(120));
  DecodedPictures result;
  result.exitCode = run.started ? run.exitCode : -1;
  result.messages = run.output;
  std::istringstream lines(ReadFile(sumsPath));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    result.md5s.push_back(line.substr(line.find_last_of(", ") + 1));
  }
  return result;
}

}  // namespace testsupport
