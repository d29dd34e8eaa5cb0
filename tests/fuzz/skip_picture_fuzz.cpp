// The parameter sets and slice headers of an encoder's access unit, read by
// the skip-picture writer: any bytes are read without harm and quickly, and
// a skip picture it writes reads back as a picture of the same stream.
//
// Input: the configured width and height (16 bits each, little end first),
// then the access unit (Annex B).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/SkipPictureWriter.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = data[0] | data[1] << 8;
  const int height = data[2] | data[3] << 8;
  const uint8_t* unit = data + 4;
  const std::size_t unitSize = size - 4;

  SkipPictureWriter writer(width, height);
  writer.Observe(unit, unitSize);
  if (!writer.CanWrite()) {
    FUZZ_CHECK(writer.Write().empty());
    return 0;
  }
  const std::vector<uint8_t> skip = writer.Write();
  FUZZ_CHECK(skip.size() > 5 && skip[4] == 0x01);
  FUZZ_CHECK(!writer.CanWrite());  // never two in a row

  writer.Observe(skip.data(), skip.size());
  FUZZ_CHECK(writer.KnowsStream());
  return 0;
}
