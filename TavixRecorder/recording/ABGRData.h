// One screen image of a recording in a chunk of the process-wide frame pool.
// Made with new by the capture thread, deleted by whoever holds it last (the
// capture thread on a refused push, the video encoder after encoding).
#pragma once

#include <cstddef>
#include <cstdint>

struct ABGRData {
  // A chunk holds the largest picture a recording takes: 4096 x 2160 pixels.
  static constexpr std::size_t kChunkBytes = 4096u * 2160u * 4u;
  // Chunks the pool reserves at its first request.
  static constexpr unsigned kFirstBlockChunks = 2;
  // Returned chunks that keep their pages for the next frames; the pages of
  // any further returned chunk go back to the system.
  static constexpr unsigned kWarmChunks = 2;

  ABGRData();
  ~ABGRData();
  ABGRData(const ABGRData&) = delete;
  ABGRData& operator=(const ABGRData&) = delete;

  std::uint8_t* data = nullptr;  // null when the pool had no chunk
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t size = 0;
  std::uint32_t pts = 0;
  // Number of the screen image: a capture that delivers the previous image
  // again keeps its number.
  std::uint64_t image = 0;

  // Gives all of the pool's memory back to the system. Only when no chunk is
  // out any more: a purge under a live chunk would pull its memory away.
  static void PurgePool();
  // Fails the next `count` chunk requests, to exercise the no-chunk path.
  static void FailNextChunks(int count);
};
