/*
 * Maps whole pages plus one inaccessible guard page and places the bytes flush against the guard;
 * any step that fails leaves valid() false.
 */
#include "tests/support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = (size + page - 1) / page * page;
  mappingSize_ = usable + page;
  void* mapping =
      mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  uint8_t* base = static_cast<uint8_t*>(mapping);
  if (mprotect(base + usable, page, PROT_NONE) != 0) {
    munmap(mapping, mappingSize_);
    return;
  }
  mapping_ = mapping;
  // With 4096-byte pages and size 100, usable is 4096 and data_ starts at offset 3996.
  data_ = base + usable - size;
}

GuardedBuffer::~GuardedBuffer() {
  if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
}

}  // namespace testsupport
