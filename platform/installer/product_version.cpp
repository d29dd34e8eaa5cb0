/*
 * Reads a four-number version out of an ELF program or library, or out of a process-wide table
 * when the simulation is requested. ProductVersion opens the path and VersionOf checks that it is
 * a regular file before handing the descriptor to an ElfReader. ReadHead must run first to learn
 * the file's class and byte order. Section then walks the section table for the version section,
 * and Half turns its first eight bytes into four 16-bit numbers. Every read goes through ReadAt,
 * which refuses ranges past the size taken at fstat.
 */
#include "platform/installer/product_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"
#include "platform/installer/simulated_table.h"

namespace platform::installer {
namespace {

constexpr char kSectionName[] = ".tavix_version";

// Made on first use and shared by every caller; SimulatedTable locks its own map, so setters and
// ProductVersion may run on different threads.
SimulatedTable& SimulatedVersions() {
  static SimulatedTable table;
  return table;
}

// Reads the ELF file's fields in its own class and byte order, refusing every
// offset that leaves the file.
class ElfReader {
 public:
  ElfReader(int file, std::uint64_t size) : file_(file), size_(size) {}

  // Section, Number and Half read with the class and byte order set here, so they give wrong
  // values unless this succeeded first.
  bool ReadHead() {
    unsigned char ident[16];
    if (!ReadAt(0, ident, sizeof(ident))) return false;
    if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') return false;
    if (ident[4] != 1 && ident[4] != 2) return false;  // 32 or 64 bit
    if (ident[5] != 1 && ident[5] != 2) return false;  // little or big endian
    wide_ = ident[4] == 2;
    bigEndian_ = ident[5] == 2;
    return true;
  }

  // The section's content; nullopt when the file has no such section.
  std::optional<std::vector<unsigned char>> Section(const std::string& name) {
    std::uint64_t tableOffset = 0, entrySize = 0, count = 0, namesIndex = 0;
    if (wide_) {
      if (!Number(0x28, 8, &tableOffset) || !Number(0x3A, 2, &entrySize) ||
          !Number(0x3C, 2, &count) || !Number(0x3E, 2, &namesIndex))
        return std::nullopt;
    } else {
      if (!Number(0x20, 4, &tableOffset) || !Number(0x2E, 2, &entrySize) ||
          !Number(0x30, 2, &count) || !Number(0x32, 2, &namesIndex))
        return std::nullopt;
    }
    // An entry smaller than the class's standard entry would let SectionField read past it into
    // the next entry.
    if (tableOffset == 0 || entrySize < (wide_ ? 0x40u : 0x28u)) return std::nullopt;
    // Extended numbering keeps the real count and names index in entry 0.
    if (count == 0 && !SectionField(tableOffset, entrySize, 0, kSize, &count)) return std::nullopt;
    if (namesIndex == 0xFFFF &&
        !Number(tableOffset + (wide_ ? 0x28 : 0x18), 4, &namesIndex))
      return std::nullopt;
    // The cap bounds the loop below to 65536 entries; a names index at or past the count would
    // name an entry outside the table.
    if (count > 0x10000 || namesIndex >= count) return std::nullopt;

    std::uint64_t namesOffset = 0, namesSize = 0;
    if (!SectionField(tableOffset, entrySize, namesIndex, kOffset, &namesOffset) ||
        !SectionField(tableOffset, entrySize, namesIndex, kSize, &namesSize))
      return std::nullopt;
    // Only the first entry with the name counts: a match without file bytes, unreadable or over
    // 4096 bytes ends the search rather than trying later entries.
    for (std::uint64_t index = 0; index < count; ++index) {
      std::uint64_t nameAt = 0, type = 0, offset = 0, size = 0;
      // A name offset outside the names section skips this entry rather than failing the whole
      // lookup.
      if (!Number(tableOffset + index * entrySize, 4, &nameAt) || nameAt >= namesSize) continue;
      if (NameAt(namesOffset + nameAt, namesOffset + namesSize) != name) continue;
      if (!Number(tableOffset + index * entrySize + 4, 4, &type) || type == kNoBits) return std::nullopt;
      if (!SectionField(tableOffset, entrySize, index, kOffset, &offset) ||
          !SectionField(tableOffset, entrySize, index, kSize, &size) || size > 4096)
        return std::nullopt;
      std::vector<unsigned char> content(static_cast<std::size_t>(size));
      if (!ReadAt(offset, content.data(), content.size())) return std::nullopt;
      return content;
    }
    return std::nullopt;
  }

  // Example: bytes 01 00 give 1 in a little-endian file and 256 in a big-endian one.
  std::uint16_t Half(const unsigned char* bytes) const {
    return static_cast<std::uint16_t>(bigEndian_ ? (bytes[0] << 8) | bytes[1]
                                                 : (bytes[1] << 8) | bytes[0]);
  }

 private:
  enum Field { kOffset, kSize };
  static constexpr std::uint64_t kNoBits = 8;

  bool ReadAt(std::uint64_t offset, void* out, std::size_t length) {
    // Two comparisons so that offset + length can never overflow; with size_ = 100, offset 90 and
    // length 20 fails.
    if (offset > size_ || length > size_ - offset) return false;
    auto* bytes = static_cast<char*>(out);
    while (length > 0) {
      // A return of 0 means the file ended early, having shrunk since fstat, and fails the read
      // instead of looping forever.
      const ssize_t read = ::pread(file_, bytes, length, static_cast<off_t>(offset));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      bytes += read;
      offset += static_cast<std::uint64_t>(read);
      length -= static_cast<std::size_t>(read);
    }
    return true;
  }

  // Example, little-endian, width 2, bytes 34 12: i = 0 takes bytes[1] giving 0x12, i = 1 takes
  // bytes[0] giving 0x1234.
  bool Number(std::uint64_t offset, std::size_t width, std::uint64_t* value) {
    unsigned char bytes[8];
    if (!ReadAt(offset, bytes, width)) return false;
    *value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t at = bigEndian_ ? i : width - 1 - i;
      *value = (*value << 8) | bytes[at];
    }
    return true;
  }

  bool SectionField(std::uint64_t table, std::uint64_t entrySize, std::uint64_t index, Field field,
                    std::uint64_t* value) {
    const std::uint64_t entry = table + index * entrySize;
    if (wide_) return Number(entry + (field == kOffset ? 0x18 : 0x20), 8, value);
    return Number(entry + (field == kOffset ? 0x10 : 0x14), 4, value);
  }

  // Stops at a NUL, at end or after 64 characters, so a name section without a NUL costs at most
  // 64 one-byte reads.
  std::string NameAt(std::uint64_t offset, std::uint64_t end) {
    std::string name;
    char c = 0;
    while (offset < end && name.size() < 64 && ReadAt(offset++, &c, 1) && c != '\0') name += c;
    return name;
  }

  const int file_;
  const std::uint64_t size_;
  bool wide_ = false;
  bool bigEndian_ = false;
};

std::string VersionOf(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  ElfReader elf(file, static_cast<std::uint64_t>(status.st_size));
  if (!elf.ReadHead()) return {};
  const auto section = elf.Section(kSectionName);
  // Fewer than eight bytes cannot hold four 16-bit numbers; bytes past the eighth are ignored.
  if (!section || section->size() < 8) return {};
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", elf.Half(&(*section)[0]), elf.Half(&(*section)[2]),
                elf.Half(&(*section)[4]), elf.Half(&(*section)[6]));
  return text;
}

}  // namespace

std::string ProductVersion(const std::string& path) {
  // Under the simulation no file is touched; a path with no entry answers "".
  if (SimulationRequested()) return SimulatedVersions().Find(path).value_or("");
  const auto native = fs::ToNativePath(path);
  if (!native || native->empty()) return {};
  // The path comes from outside: opening never waits (a FIFO would wait for
  // a writer), and only a regular file is read.
  const int file = ::open(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) return {};
  const std::string version = VersionOf(file);
  ::close(file);
  return version;
}

void SetSimulatedProductVersion(const std::string& path, const std::string& version) {
  SimulatedVersions().Set(path, version);
}

void ClearSimulatedProductVersions() { SimulatedVersions().Clear(); }

}  // namespace platform::installer
