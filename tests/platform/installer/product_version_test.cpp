/*
 * Checks ProductVersion, which reads the version string the build stamps into programs and
 * libraries. It is run against real build outputs, a set of damaged or foreign files, and the
 * simulated mode, where answers come only from a table filled by SetSimulatedProductVersion.
 * Damaged headers, folders, FIFOs, missing paths and programs built elsewhere all give an empty
 * string instead of an error.
 */
#include "platform/installer/product_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/child_process.h"

namespace {

using platform::installer::ProductVersion;
using testsupport::BinaryFolder;
using testsupport::TempFolder;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProductVersion, ReadsTheVersionTheBuildWroteIntoProgramsAndLibraries) {
  const std::string bin = BinaryFolder();
  // /proc/self/exe is this test program itself, which the build stamps with the project version
  // just like the two libraries.
  EXPECT_EQ(ProductVersion("/proc/self/exe"), TAVIX_PROJECT_VERSION);
  EXPECT_EQ(ProductVersion(bin + "/libtavix_platform.so"), TAVIX_PROJECT_VERSION);
  EXPECT_EQ(ProductVersion(bin + "/libtavix_platform_installer.so"), TAVIX_PROJECT_VERSION);
  // The helper program carries a fixed version of its own, so a value that differs from the
  // project version is checked too.
  EXPECT_EQ(ProductVersion(bin + "/version_stamped_program"), "65535.7.0.42");
  // The Windows form of the same path.
  std::string windowsForm = bin + "/version_stamped_program";
  for (char& c : windowsForm) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(ProductVersion(windowsForm), "65535.7.0.42");
}

TEST(ProductVersion, IsEmptyForFilesWithoutAVersion) {
  TempFolder folder;
  const std::string stamped = ReadBytes(BinaryFolder() + "/version_stamped_program");
  // The file must be large enough that its first half still holds the ELF header but is cut before
  // the section table.
  ASSERT_GT(stamped.size(), 4096u);

  std::string sectionTableOutside = stamped;
  // On a little-endian build, byte 7 of the 8-byte e_shoff at offset 0x28 of a 64-bit ELF header
  // is its highest byte.
  sectionTableOutside[0x28 + 7] = 0x7F;  // e_shoff far past the end
  std::string namesIndexOutside = stamped;
  // e_shstrndx is the 2-byte field at 0x3E; F0 then 7F make it 0x7FF0 on a little-endian build.
  namesIndexOutside[0x3E] = static_cast<char>(0xF0);  // e_shstrndx beyond the table
  namesIndexOutside[0x3F] = 0x7F;

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "MZ this is not a program\n"},
      {"elf magic only", std::string("\x7F" "ELF", 4)},
      {"head only", stamped.substr(0, 64)},
      {"cut before the section table", stamped.substr(0, stamped.size() / 2)},
      {"section table outside the file", sectionTableOutside},
      {"names index outside the table", namesIndexOutside},
  };
  for (const auto& c : cases) {
    const std::string path = folder.path() + "/" + c.name;
    WriteBytes(path, c.bytes);
    // Each case is written to its own file named after the case, so a failure shows which one.
    EXPECT_EQ(ProductVersion(path), "") << c.name;
  }
  // A folder path gives an empty string as well.
  EXPECT_EQ(ProductVersion(folder.path()), "");
  // A FIFO would hold the reader until someone writes to it.
  ASSERT_EQ(mkfifo((folder.path() + "/fifo.exe").c_str(), 0600), 0);
  EXPECT_EQ(ProductVersion(folder.path() + "/fifo.exe"), "");
  EXPECT_EQ(ProductVersion(folder.path() + "/missing.exe"), "");
  EXPECT_EQ(ProductVersion(""), "");
  EXPECT_EQ(ProductVersion("/bin/true"), "");  // a program of someone else's build
}

TEST(ProductVersion, TheSimulationAnswersFromItsTableOnly) {
  const std::string stamped = BinaryFolder() + "/version_stamped_program";
  // With the platform variable set to sim, only the table answers: the registered Windows path
  // gets its version and the really stamped file gets nothing.
  setenv("TAVIX_PLATFORM", "sim", 1);
  platform::installer::SetSimulatedProductVersion("C:\\setup.exe", "2.0.0.1");
  EXPECT_EQ(ProductVersion("C:\\setup.exe"), "2.0.0.1");
  EXPECT_EQ(ProductVersion(stamped), "");
  // Registering an empty version makes that path answer empty.
  platform::installer::SetSimulatedProductVersion("C:\\setup.exe", "");
  EXPECT_EQ(ProductVersion("C:\\setup.exe"), "");
  unsetenv("TAVIX_PLATFORM");
  // The variable is unset and the table cleared so later tests see the real reader, which answers
  // from the stamped file again.
  platform::installer::ClearSimulatedProductVersions();
  EXPECT_EQ(ProductVersion(stamped), "65535.7.0.42");
}

}  // namespace
