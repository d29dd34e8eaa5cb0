/*
 * Discards or measures memory page by page, touching only the whole pages that lie inside the
 * given range. WholePages rounds the start up and the end down to page boundaries. When no whole
 * page fits, both callers do nothing and report zero.
 */
#include "platform/memory/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace platform::memory {

namespace {

struct PageRange {
  std::uintptr_t first = 0;
  std::size_t bytes = 0;
  std::size_t pageBytes = 0;
};

// The whole pages inside the range.
PageRange WholePages(const void* start, std::size_t bytes) {
  const auto pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  // Zero bytes, or a range that wraps past the top of the address space, gives no pages.
  if (bytes == 0 || begin + bytes < begin) return {};
  // Worked example with 4096-byte pages, begin 5000 and 10000 bytes: first is 8192, end is 12288,
  // so one page.
  const std::uintptr_t first = (begin + pageBytes - 1) / pageBytes * pageBytes;
  const std::uintptr_t end = (begin + bytes) / pageBytes * pageBytes;
  if (end <= first) return {};
  return {first, static_cast<std::size_t>(end - first), static_cast<std::size_t>(pageBytes)};
}

}  // namespace

void DiscardPages(void* start, std::size_t bytes) {
  const PageRange pages = WholePages(start, bytes);
  if (pages.bytes == 0) return;
  madvise(reinterpret_cast<void*>(pages.first), pages.bytes, MADV_DONTNEED);
}

std::size_t ResidentBytes(const void* start, std::size_t bytes) {
  const PageRange pages = WholePages(start, bytes);
  if (pages.bytes == 0) return 0;
  // mincore fills one byte per page.
  std::vector<unsigned char> resident(pages.bytes / pages.pageBytes);
  if (mincore(reinterpret_cast<void*>(pages.first), pages.bytes, resident.data()) != 0) return 0;
  std::size_t count = 0;
  // Only the low bit marks a resident page.
  for (unsigned char page : resident) count += page & 1u;
  return count * pages.pageBytes;
}

}  // namespace platform::memory
