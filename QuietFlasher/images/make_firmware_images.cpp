// Writes the stand-in firmware images the flasher carries when the build is
// given no real ones:
//
//   quietflasher_make_images <folder>
//
// One image per model whose name ends in "_A", named
// "<model>_V6.5.41(20170826).bin". Each holds the descriptor the flasher
// reads at 0x200 (vendor 0x28E1, product 0x0A00, version 0x6541, text
// "<model>+000" zero-filled to 0x224); every other byte is pseudo-random,
// seeded by the model name, so the images are the same on every build. The
// sizes differ from each other and exercise the transfer's edges: 104,000
// bytes (1,825 blocks), none a whole number of 57-byte blocks, one not a
// whole number of 32-bit words.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
  const char* model;
  std::size_t size;
};

const Image kImages[] = {
    {"KV_Q7T_55_A", 104000}, {"KV_Q7T_65_A", 101204}, {"KV_Q7T_70_A", 108612},
    {"KV_Q7T_75_A", 112320}, {"KV_Q7T_80_A", 116417}, {"KV_Q7T_86_A", 119508},
};

std::uint64_t SeedOf(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t SplitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void PutU16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> MakeImage(const Image& image) {
  std::vector<std::uint8_t> bytes(image.size);
  std::uint64_t state = SeedOf(image.model);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = SplitMix(state);
    for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k) {
      bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  PutU16(bytes, 0x200, 0x28E1);
  PutU16(bytes, 0x202, 0x0A00);
  PutU16(bytes, 0x204, 0x6541);
  std::memset(bytes.data() + 0x206, 0, 0x224 - 0x206);
  const std::string text = std::string(image.model) + "+000";
  std::memcpy(bytes.data() + 0x206, text.data(), text.size());
  return bytes;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  for (const Image& image : kImages) {
    const std::string path =
        std::string(argv[1]) + "/" + image.model + "_V6.5.41(20170826).bin";
    const std::vector<std::uint8_t> bytes = MakeImage(image);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
