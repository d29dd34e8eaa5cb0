// Bytes a local peer sends to the running recorder's single-application
// channel: any stream is taken apart without harm, the same messages come
// out however the stream is cut into reads, and what was taken is exactly
// the frames of the messages given back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qt/message_frames.h"
#include "tests/fuzz/fuzz_check.h"

using platform::MessageFrameReader;

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool broken = false;
  std::size_t pending = 0;
};

// Feeds the stream in reads of the given size (0: all at once), taking every
// whole message after each read as the channel does.
Outcome Read(const std::string& stream, std::size_t readSize) {
  MessageFrameReader reader;
  Outcome outcome;
  const std::size_t step = readSize == 0 ? stream.size() + 1 : readSize;
  std::string message;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    const std::size_t size = std::min(step, stream.size() - at);
    reader.Append(stream.data() + at, size);
    while (reader.Next(&message)) {
      FUZZ_CHECK(message.size() <= MessageFrameReader::kMaxMessage);
      outcome.messages.push_back(message);
    }
  }
  outcome.broken = reader.broken();
  outcome.pending = reader.pending();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how the stream is cut into reads.
  const std::size_t readSize = data[0] % 17;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = Read(stream, 0);
  const Outcome cut = Read(stream, readSize);
  FUZZ_CHECK(cut.messages == whole.messages);
  FUZZ_CHECK(cut.broken == whole.broken);

  std::string taken;
  for (const std::string& message : whole.messages) taken += MessageFrameReader::Encode(message);
  FUZZ_CHECK(stream.compare(0, taken.size(), taken) == 0);
  if (whole.broken) {
    FUZZ_CHECK(whole.pending == 0);
  } else {
    FUZZ_CHECK(cut.pending == whole.pending);
    FUZZ_CHECK(taken.size() + whole.pending == stream.size());
  }
  return 0;
}
