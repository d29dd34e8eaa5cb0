/*
 * Finds, loads and checks the firmware image for a model. ImagePathFor builds the resource path.
 * LoadFirmwareImage reads and size-checks the file and copies out its descriptor. BlockCount and
 * ImageChecksum give the values the transfer sends, and RegisterFirmwareImages registers the
 * compiled-in resources once per process.
 */
#include "QuietFlasher/FirmwareImage.h"

#include <cstring>

#include <QFile>
#include <QString>

// The build compiles the images in as the resource set "firmware".
inline void InitFirmwareResources() { Q_INIT_RESOURCE(firmware); }

namespace quietflasher {

std::string ImagePathFor(const std::string& model) {
  return ":/bin/" + model + "_V6.5.41(20170826).bin";
}

std::optional<FirmwareHolder> LoadFirmwareImage(const std::string& path) {
  const std::string suffix = ".bin";
  // The suffix is compared from the end, so a name like "a.bin.txt", or any name shorter than four
  // characters, is refused.
  if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  QFile file(QString::fromStdString(path));
  if (!file.exists()) return std::nullopt;
  const qint64 size = file.size();
  // The minimum 0x224 is where the descriptor ends (0x200 + 36), so the memcpy below stays inside
  // the bytes.
  if (size < static_cast<qint64>(kDescriptorOffset + kDescriptorBytes) ||
      size > static_cast<qint64>(kMaxImageBytes)) {
    return std::nullopt;
  }
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray content = file.readAll();
  // A short read returns nullopt rather than a partial image.
  if (content.size() != size) return std::nullopt;
  FirmwareHolder holder;
  holder.path = path;
  holder.bytes.assign(content.begin(), content.end());
  std::memcpy(holder.descriptor, holder.bytes.data() + kDescriptorOffset, kDescriptorBytes);
  return holder;
}

std::uint16_t BlockCount(std::size_t imageBytes) {
  // Rounds up: 114 bytes give 2 blocks, 115 give 3.
  return static_cast<std::uint16_t>((imageBytes + 56) / 57);
}

std::uint32_t ImageChecksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  const std::size_t whole = length / 4;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint8_t* w = bytes + 4 * i;
    sum += static_cast<std::uint32_t>(w[0]) | (static_cast<std::uint32_t>(w[1]) << 8) |
           (static_cast<std::uint32_t>(w[2]) << 16) | (static_cast<std::uint32_t>(w[3]) << 24);
  }
  std::uint32_t last = 0;
  for (std::size_t i = 4 * whole; i < length; ++i) {
    // Leftover bytes fill the word from its low end, e.g. two leftover bytes AB CD give
    // 0x0000CDAB.
    last |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i - 4 * whole));
  }
  return sum + last;
}

void RegisterFirmwareImages() {
  // A function-local static is initialized once, even when called from several threads.
  static const bool registered = [] {
    InitFirmwareResources();
    return true;
  }();
  (void)registered;
}

bool FirmwareImagesAreStandIns() {
#ifdef QUIETFLASHER_STAND_IN_IMAGES
  return true;
#else
  return false;
#endif
}

}  // namespace quietflasher
