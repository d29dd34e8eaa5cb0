/*
 * Reads /proc/self/mountinfo line by line, parsing each line into a mount point, device numbers
 * and source, and picks the longest mount point that the normalized path lies in. Its device
 * numbers then lead to /sys/dev/block/<major>:<minor>/stat for the sector counts. Only the path's
 * text and files the kernel serves are read.
 */
#include "platform/fs/drives.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform::fs {
namespace {

struct MountEntry {
  std::string mountPoint;
  unsigned major = 0;
  unsigned minor = 0;
  std::string source;
};

// The table escapes a space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash needs three characters after it; one too near the end is kept as it stands.
    // Example: "a\040b" becomes "a b".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::optional<MountEntry> ParseLine(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> fields;
  // Fields are split on whitespace; escaped spaces keep a mount point in one word.
  for (std::string word; words >> word;) fields.push_back(word);
  // id parent major:minor root mount-point options [optional...] - type source super
  if (fields.size() < 10) return std::nullopt;
  MountEntry entry;
  const std::string& numbers = fields[2];
  const auto colon = numbers.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    // A number that stoul cannot read throws, and the whole line is then skipped.
    entry.major = static_cast<unsigned>(std::stoul(numbers.substr(0, colon)));
    entry.minor = static_cast<unsigned>(std::stoul(numbers.substr(colon + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  entry.mountPoint = Unescape(fields[4]);
  // Field 6 is the first that may be an optional field. With none, the line reads "- type source
  // super" from field 6 on, which is why fewer than 10 fields are rejected.
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  // This rejects a line with no "-" (dash equals the field count) or with no source two fields
  // after it.
  if (dash + 2 >= fields.size()) return std::nullopt;
  entry.source = Unescape(fields[dash + 2]);
  return entry;
}

// The entry of the mount point itself; the last one wins, as a later mount
// over the same point hides the earlier.
std::optional<MountEntry> EntryHolding(const std::string& nativePath) {
  const std::filesystem::path path(nativePath);
  if (!path.is_absolute()) return std::nullopt;
  const std::string normal = path.lexically_normal().generic_string();
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return std::nullopt;
  std::optional<MountEntry> best;
  for (std::string line; std::getline(table, line);) {
    auto entry = ParseLine(line);
    if (!entry) continue;
    const std::string& point = entry->mountPoint;
    // "/" holds every path. Otherwise the path must equal the point or go on past it at a "/", so
    // "/mnt/ab" is not taken as lying in "/mnt/a".
    const bool holds = point == "/" || normal == point ||
                       (normal.size() > point.size() && normal.compare(0, point.size(), point) == 0 &&
                        normal[point.size()] == '/');
    // The >= lets a later entry of equal length replace an earlier one.
    if (holds && (!best || point.size() >= best->mountPoint.size())) best = std::move(entry);
  }
  return best;
}

std::optional<std::uint64_t> SectorsOf(unsigned major, unsigned minor) {
  std::ifstream stat("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor) +
                     "/stat");
  // A missing stat file fails the first read, giving nullopt.
  std::uint64_t fields[7] = {};
  for (auto& field : fields) {
    if (!(stat >> field)) return std::nullopt;
  }
  // Sectors read, sectors written.
  return fields[2] + fields[6];
}

}  // namespace

std::string MountPointOf(const std::string& nativePath) {
  const auto entry = EntryHolding(nativePath);
  return entry ? entry->mountPoint : std::string();
}

std::optional<std::uint64_t> DeviceWorkOf(const std::string& mountPoint) {
  const auto entry = EntryHolding(mountPoint);
  if (!entry) return std::nullopt;
  if (entry->major != 0) return SectorsOf(entry->major, entry->minor);
  // A program's file system (major 0) over a device: the node lies in /dev,
  // which the kernel serves itself.
  if (entry->source.rfind("/dev/", 0) != 0) return std::nullopt;
  struct stat node {};
  // The node must exist and be a block device; its st_rdev, not the mount's numbers, names the
  // device.
  if (::stat(entry->source.c_str(), &node) != 0 || !S_ISBLK(node.st_mode)) return std::nullopt;
  return SectorsOf(major(node.st_rdev), minor(node.st_rdev));
}

}  // namespace platform::fs
