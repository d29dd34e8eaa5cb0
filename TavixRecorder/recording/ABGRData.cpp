#include "recording/ABGRData.h"

#include <atomic>

#include <boost/pool/singleton_pool.hpp>

#include "platform/log/logging.h"

namespace {

struct FramePoolTag {};
// A first block of 32 chunks would reserve 1.1 GB before the first picture;
// two chunks serve an encoder that keeps up, and each later block doubles,
// without limit, when the ring backs up.
using FramePool = boost::singleton_pool<FramePoolTag, ABGRData::kChunkBytes,
                                        boost::default_user_allocator_new_delete,
                                        boost::details::pool::default_mutex,
                                        ABGRData::kFirstBlockChunks, 0>;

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
      data = static_cast<std::uint8_t*>(FramePool::malloc());
    } catch (...) {
      data = nullptr;
    }
  }
  if (data == nullptr) TLOG(2) << "ARGB_POOL malloc failed.";
}

ABGRData::~ABGRData() {
  if (data != nullptr) FramePool::free(data);
}

void ABGRData::PurgePool() { FramePool::purge_memory(); }

void ABGRData::FailNextChunks(int count) { g_failNext.store(count); }
