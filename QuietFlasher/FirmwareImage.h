// The firmware images the flasher carries, one per model, and their
// descriptor: 36 bytes at offset 0x200 holding vendor, product and version
// (u16 little-endian each) and the text "<model>+<number>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quietflasher {

constexpr std::size_t kDescriptorOffset = 0x200;
constexpr std::size_t kDescriptorBytes = 36;
constexpr std::size_t kMaxImageBytes = 0xFFFFF;
constexpr std::size_t kTransferBufferBytes = 1048576;

struct FirmwareHolder {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::uint8_t descriptor[kDescriptorBytes] = {};

  std::uint16_t Version() const {
    return static_cast<std::uint16_t>(descriptor[4] | (descriptor[5] << 8));
  }
};

// ":/bin/" + model + "_V6.5.41(20170826).bin"
std::string ImagePathFor(const std::string& model);

// Reads an image file or compiled-in resource: its name must end in ".bin"
// and it must hold 0x224 to 0xFFFFF bytes (a whole descriptor, within the
// transfer buffer); nullopt otherwise.
std::optional<FirmwareHolder> LoadFirmwareImage(const std::string& path);

// The number of 57-byte blocks the image takes.
std::uint16_t BlockCount(std::size_t imageBytes);

// The sum modulo 2^32 of the image read as little-endian 32-bit words, the
// last word padded with zero bytes.
std::uint32_t ImageChecksum(const std::uint8_t* bytes, std::size_t length);

// Makes the compiled-in images available (once per process) and tells
// whether they are stand-ins made by the build rather than real firmware.
void RegisterFirmwareImages();
bool FirmwareImagesAreStandIns();

}  // namespace quietflasher
