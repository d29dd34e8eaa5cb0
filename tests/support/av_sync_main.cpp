// Prints where the beeps and the flashes of a recording stand and how far
// apart they are, for a person looking into a recording made by the sound
// fault tests (or any recording of white flashes and beeps).
//
//   av_sync <file> [beep hz, default 1000]
#include <cstdio>
#include <cstdlib>

#include "tests/support/av_sync.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <file> [beep hz]\n", argv[0]);
    return 2;
  }
  const double hz = argc == 3 ? std::strtod(argv[2], nullptr) : 1000;
  if (!(hz > 0)) {
    std::fprintf(stderr, "the beep's frequency must be a positive number\n");
    return 2;
  }
  const testsupport::AvSync sync = testsupport::MeasureAvSync(argv[1], hz);
  std::fputs(sync.Describe().c_str(), sync.failure.empty() ? stdout : stderr);
  return sync.failure.empty() ? 0 : 1;
}
