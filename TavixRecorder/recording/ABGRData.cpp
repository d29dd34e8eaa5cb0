#include "recording/ABGRData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include <boost/pool/pool.hpp>

#include "platform/log/logging.h"
#include "platform/memory/pages.h"

// Chunks of one size. A first block of 32 chunks would reserve 1.1 GB before
// the first picture; two chunks serve an encoder that keeps up, and each
// later block doubles, without limit, when the ring backs up.
//
// The pool keeps every chunk it ever handed out, and a chunk's touched pages
// stay resident: a backlog of a few frames (the encoder is slow while it
// starts) would hold its memory for the rest of the recording. Only the
// chunks of the last few returned frames keep their pages, so the steady
// flow of frames reuses them without touching new memory.
class FrameChunkPool {
 public:
  explicit FrameChunkPool(std::size_t chunkBytes)
      : chunkBytes_(chunkBytes), pool_(chunkBytes, ABGRData::kFirstBlockChunks, 0) {}
  FrameChunkPool(const FrameChunkPool&) = delete;
  FrameChunkPool& operator=(const FrameChunkPool&) = delete;

  std::size_t ChunkBytes() const { return chunkBytes_; }

  void* Take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (warmCount_ > 0) return warm_[--warmCount_];
    return pool_.malloc();
  }

  void Give(void* chunk) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (warmCount_ < warm_.size()) {
        warm_[warmCount_++] = chunk;
        return;
      }
    }
    // Before the chunk goes back: once in the pool, another frame may take it.
    platform::memory::DiscardPages(chunk, chunkBytes_);
    std::lock_guard<std::mutex> hold(lock_);
    pool_.free(chunk);
  }

  void Purge() {
    std::lock_guard<std::mutex> hold(lock_);
    while (warmCount_ > 0) pool_.free(warm_[--warmCount_]);
    pool_.purge_memory();
  }

 private:
  const std::size_t chunkBytes_;
  std::mutex lock_;
  boost::pool<boost::default_user_allocator_new_delete> pool_;
  std::array<void*, ABGRData::kWarmChunks> warm_{};
  std::size_t warmCount_ = 0;
};

namespace {

// The pool that new frames take their chunks from.
class CurrentPool {
 public:
  std::shared_ptr<FrameChunkPool> Get() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pool_) pool_ = std::make_shared<FrameChunkPool>(ABGRData::kChunkBytes);
    return pool_;
  }

  void Fit(std::size_t bytes) {
    const std::size_t wanted = std::max(bytes, ABGRData::kChunkBytes);
    std::lock_guard<std::mutex> hold(lock_);
    if (pool_ && pool_->ChunkBytes() == wanted) return;
    // The former pool lives on in the frames still out and goes with them.
    pool_ = std::make_shared<FrameChunkPool>(wanted);
  }

 private:
  std::mutex lock_;
  std::shared_ptr<FrameChunkPool> pool_;
};

CurrentPool& Current() {
  static CurrentPool* current = new CurrentPool;  // frames may be freed during exit
  return *current;
}

std::atomic<int> g_failNext{0};

bool ShouldFail() {
  int pending = g_failNext.load();
  while (pending > 0) {
    if (g_failNext.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

}  // namespace

ABGRData::ABGRData() {
  if (!ShouldFail()) {
    try {
      _pool = Current().Get();
      data = static_cast<std::uint8_t*>(_pool->Take());
    } catch (...) {
      data = nullptr;
    }
  }
  if (data == nullptr) {
    _pool.reset();
    TLOG(2) << "ARGB_POOL malloc failed.";
    return;
  }
  capacity = static_cast<std::uint32_t>(_pool->ChunkBytes());
}

ABGRData::~ABGRData() {
  if (data != nullptr) _pool->Give(data);
}

void ABGRData::FitChunksTo(std::size_t bytes) { Current().Fit(bytes); }

std::size_t ABGRData::ChunkBytes() { return Current().Get()->ChunkBytes(); }

void ABGRData::PurgePool() { Current().Get()->Purge(); }

void ABGRData::FailNextChunks(int count) { g_failNext.store(count); }
