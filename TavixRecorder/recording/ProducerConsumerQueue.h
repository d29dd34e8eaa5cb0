// A bounded ring for exactly one producer thread and one consumer thread.
// Nothing blocks and nothing allocates after construction: a full ring
// refuses the newest element, an empty one returns false.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

template <class T>
class ProducerConsumerQueue {
 public:
  // One slot always stays empty, so the ring holds `capacity` elements.
  explicit ProducerConsumerQueue(std::uint32_t capacity)
      : slotCount(capacity + 1),
        ringSlots(static_cast<T*>(std::malloc(sizeof(T) * (static_cast<std::size_t>(capacity) + 1)))),
        readPos(0),
        writePos(0) {
    if (capacity == 0 || ringSlots == nullptr) {
      std::free(ringSlots);
      throw std::bad_alloc();
    }
  }

  ~ProducerConsumerQueue() {
    // Pointer elements are only forgotten here, never deleted: whoever queued
    // them frees the records before dropping the ring.
    std::uint32_t read = readPos.load(std::memory_order_relaxed);
    const std::uint32_t write = writePos.load(std::memory_order_relaxed);
    while (read != write) {
      ringSlots[read].~T();
      read = Next(read);
    }
    std::free(ringSlots);
  }

  ProducerConsumerQueue(const ProducerConsumerQueue&) = delete;
  ProducerConsumerQueue& operator=(const ProducerConsumerQueue&) = delete;

  // Producer only. False when full; the value then stays with the caller.
  bool TryPush(T&& value) {
    const std::uint32_t write = writePos.load(std::memory_order_relaxed);
    const std::uint32_t next = Next(write);
    if (next == readPos.load(std::memory_order_acquire)) return false;
    new (&ringSlots[write]) T(std::move(value));
    writePos.store(next, std::memory_order_release);
    return true;
  }
  bool TryPush(const T& value) {
    T copy(value);
    return TryPush(std::move(copy));
  }

  // Consumer only. False when empty.
  bool TryPop(T& out) {
    const std::uint32_t read = readPos.load(std::memory_order_relaxed);
    if (read == writePos.load(std::memory_order_acquire)) return false;
    out = std::move(ringSlots[read]);
    ringSlots[read].~T();
    readPos.store(Next(read), std::memory_order_release);
    return true;
  }

  // Exact when called by either end with the other idle; otherwise a
  // snapshot.
  std::uint32_t Count() const {
    const std::int64_t difference =
        static_cast<std::int64_t>(writePos.load(std::memory_order_acquire)) -
        static_cast<std::int64_t>(readPos.load(std::memory_order_acquire));
    return static_cast<std::uint32_t>(difference < 0 ? difference + slotCount : difference);
  }

  std::uint32_t Capacity() const { return slotCount - 1; }

 private:
  std::uint32_t Next(std::uint32_t position) const {
    return position + 1 == slotCount ? 0 : position + 1;
  }

  const std::uint32_t slotCount;
  // Not named "slots": Qt defines that word as a macro.
  T* const ringSlots;
  // Apart, so the two ends do not share a cache line.
  alignas(64) std::atomic<std::uint32_t> readPos;
  alignas(64) std::atomic<std::uint32_t> writePos;
};
