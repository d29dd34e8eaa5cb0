#include "recording/ABGRData.h"

#include <array>
#include <atomic>
#include <mutex>

#include <boost/pool/singleton_pool.hpp>

#include "platform/log/logging.h"
#include "platform/memory/pages.h"

namespace {

struct FramePoolTag {};
// A first block of 32 chunks would reserve 1.1 GB before the first picture;
// two chunks serve an encoder that keeps up, and each later block doubles,
// without limit, when the ring backs up.
using FramePool = boost::singleton_pool<FramePoolTag, ABGRData::kChunkBytes,
                                        boost::default_user_allocator_new_delete,
                                        boost::details::pool::default_mutex,
                                        ABGRData::kFirstBlockChunks, 0>;

// The pool keeps every chunk it ever handed out, and a chunk's touched pages
// stay resident: a backlog of a few frames (the encoder is slow while it
// starts) would hold its memory for the rest of the recording. Only the
// chunks of the last few returned frames keep their pages, so the steady
// flow of frames reuses them without touching new memory.
class WarmChunks {
 public:
  void* Take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0) return nullptr;
    return chunks_[--count_];
  }

  bool Keep(void* chunk) {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == chunks_.size()) return false;
    chunks_[count_++] = chunk;
    return true;
  }

  // Hands every kept chunk back to the pool.
  void Drain() {
    std::lock_guard<std::mutex> hold(lock_);
    while (count_ > 0) FramePool::free(chunks_[--count_]);
  }

 private:
  std::mutex lock_;
  std::array<void*, ABGRData::kWarmChunks> chunks_{};
  std::size_t count_ = 0;
};

WarmChunks& Warm() {
  static WarmChunks* warm = new WarmChunks;  // frames may be freed during exit
  return *warm;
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
      data = static_cast<std::uint8_t*>(Warm().Take());
      if (data == nullptr) data = static_cast<std::uint8_t*>(FramePool::malloc());
    } catch (...) {
      data = nullptr;
    }
  }
  if (data == nullptr) TLOG(2) << "ARGB_POOL malloc failed.";
}

ABGRData::~ABGRData() {
  if (data == nullptr || Warm().Keep(data)) return;
  // Before the chunk goes back: once in the pool, another frame may take it.
  platform::memory::DiscardPages(data, kChunkBytes);
  FramePool::free(data);
}

void ABGRData::PurgePool() {
  Warm().Drain();
  FramePool::purge_memory();
}

void ABGRData::FailNextChunks(int count) { g_failNext.store(count); }
