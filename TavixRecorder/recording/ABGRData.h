// One screen image of a recording in a chunk of the process-wide frame pool.
// Made with new by the capture thread, deleted by whoever holds it last (the
// capture thread on a refused push, the video encoder after encoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class FrameChunkPool;

struct ABGRData {
  // The standard chunk holds a picture of up to 4096 x 2160 pixels.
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
  std::uint32_t capacity = 0;    // bytes that data holds
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t size = 0;
  std::uint32_t pts = 0;
  // Number of the screen image: a capture that delivers the previous image
  // again keeps its number.
  std::uint64_t image = 0;

  // Frames made from now on hold a picture of `bytes` (a display larger than
  // a standard chunk), or a standard chunk when that is larger. Only a
  // display that needs it pays for larger chunks; frames already made keep
  // theirs, which go back to the pool they came from.
  static void FitChunksTo(std::size_t bytes);
  // Bytes of the chunks that frames made now get.
  static std::size_t ChunkBytes();
  // Gives all of the pool's memory back to the system. Only when no chunk is
  // out any more: a purge under a live chunk would pull its memory away.
  static void PurgePool();
  // Fails the next `count` chunk requests, to exercise the no-chunk path.
  static void FailNextChunks(int count);

 private:
  std::shared_ptr<FrameChunkPool> _pool;
};
