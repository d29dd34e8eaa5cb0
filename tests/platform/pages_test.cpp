/*
 * Tests DiscardPages and ResidentBytes on a private anonymous mapping: writing pages makes them
 * resident, discarding drops them from the resident set and they read back as zero, and only whole
 * pages inside a range are affected. Mapping owns the mmap region and unmaps it on destruction;
 * each test checks ok() before touching it.
 */
#include "platform/memory/pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using platform::memory::DiscardPages;
using platform::memory::ResidentBytes;

// A private anonymous mapping of whole pages, as large buffers get.
class Mapping {
 public:
  // bytes_ is declared before data_, so it is set first and mmap gets the full size; a failed mmap
  // leaves MAP_FAILED, which ok() reports.
  explicit Mapping(std::size_t pages)
      : bytes_(pages * PageBytes()),
        data_(static_cast<std::uint8_t*>(
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~Mapping() {
    if (data_ != MAP_FAILED) munmap(data_, bytes_);
  }
  // Without copies, only one owner ever unmaps the region.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  static std::size_t PageBytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
  bool ok() const { return data_ != MAP_FAILED; }
  std::uint8_t* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_;
  std::uint8_t* data_;
};

TEST(PagesTest, DiscardedPagesLeaveTheResidentSetAndReadAsZero) {
  Mapping mapping(64);
  ASSERT_TRUE(mapping.ok());
  // A fresh mapping counts no resident bytes; the memset then touches all 64 pages.
  EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), 0u);
  std::memset(mapping.data(), 0xAB, mapping.bytes());
  EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), mapping.bytes());

  DiscardPages(mapping.data(), mapping.bytes());

  EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), 0u);
  // Still mapped and writable: a write brings back one page.
  mapping.data()[mapping.bytes() - 1] = 1;
  EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), Mapping::PageBytes());
  // A step of 997 samples bytes across every page; the bound excludes the last byte, which was set
  // to 1.
  for (std::size_t at = 0; at < mapping.bytes() - 1; at += 997) ASSERT_EQ(mapping.data()[at], 0) << at;
}

TEST(PagesTest, PartsOfPagesAtEitherEndKeepTheirBytes) {
  const std::size_t page = Mapping::PageBytes();
  Mapping mapping(4);
  ASSERT_TRUE(mapping.ok());
  std::memset(mapping.data(), 0x5A, mapping.bytes());
  // From the middle of the first page to the middle of the last: only the
  // two whole pages between go.
  DiscardPages(mapping.data() + page / 2, 3 * page);

  // Of 4 pages, the range ends at 3*page + page/2, so pages 1 and 2 are whole and go while pages 0
  // and 3 stay resident.
  EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), 2 * page);
  EXPECT_EQ(mapping.data()[page / 2], 0x5A);
  EXPECT_EQ(mapping.data()[page - 1], 0x5A);
  EXPECT_EQ(mapping.data()[page], 0);
  EXPECT_EQ(mapping.data()[3 * page - 1], 0);
  EXPECT_EQ(mapping.data()[3 * page], 0x5A);
  EXPECT_EQ(mapping.data()[3 * page + page / 2], 0x5A);
}

TEST(PagesTest, ARangeWithoutAWholePageIsLeftAlone) {
  const std::size_t page = Mapping::PageBytes();
  Mapping mapping(2);
  ASSERT_TRUE(mapping.ok());
  std::memset(mapping.data(), 0x11, mapping.bytes());
  struct Case {
    std::size_t offset;
    std::size_t bytes;
  };
  for (const Case& c : {Case{1, page - 2}, Case{page / 2, page}, Case{0, 0}, Case{10, 0}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes);
    DiscardPages(mapping.data() + c.offset, c.bytes);
    // ResidentBytes counts only whole pages inside the range, so a range holding none reports 0
    // although every page is resident.
    EXPECT_EQ(ResidentBytes(mapping.data() + c.offset, c.bytes), 0u);
    EXPECT_EQ(ResidentBytes(mapping.data(), mapping.bytes()), mapping.bytes());
    EXPECT_EQ(mapping.data()[c.offset], 0x11);
  }
}

}  // namespace
