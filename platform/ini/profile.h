// Profile (INI) files with the Windows profile functions' behaviour: section
// and key names match without regard to case, blanks around names and values
// are ignored, one pair of quotes around a value is removed, and a write
// replaces the value in place, keeping every other line as it was.
//
// Files are UTF-8 text, read whole (regular files up to a few MiB, see
// fs::ReadWholeFile; others read as absent) and kept parsed while unchanged,
// so that reading many keys reads the file once. Writes are serialised and
// atomic: a reader never sees a half-written file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tavix_platform_export.h"

namespace platform::ini {

// The value of section/key, cut to capacity - 1 characters; defaultValue when
// the file, the section or the key is absent.
TAVIX_PLATFORM_EXPORT std::string GetString(const std::string& file, const std::string& section,
                                            const std::string& key,
                                            const std::string& defaultValue,
                                            std::size_t capacity);

// The names of the file's sections in file order; none when it cannot be read.
TAVIX_PLATFORM_EXPORT std::vector<std::string> GetSectionNames(const std::string& file);

// Sets section/key to value, adding the section and the key when missing and
// creating the file when needed. False when the file cannot be written, and
// when it would grow past what a reader takes (fs::kSettingsFileMaxBytes).
TAVIX_PLATFORM_EXPORT bool WriteString(const std::string& file, const std::string& section,
                                       const std::string& key, const std::string& value);

// Removes section/key; true when the key is absent afterwards.
TAVIX_PLATFORM_EXPORT bool DeleteKey(const std::string& file, const std::string& section,
                                     const std::string& key);

// How many times a file was read from disk for its values (tests).
TAVIX_PLATFORM_EXPORT std::uint64_t FilesReadForTesting();

// A file changed less than this many seconds before a read is read anew on
// the next one (2 by default; tests set -1 so files they just wrote are kept).
TAVIX_PLATFORM_EXPORT void SetSettledAfterForTesting(long long seconds);

}  // namespace platform::ini
