/*
 * Checks the byte layouts the flasher builds and parses, the image checksum, image loading and the
 * carried images, then SendImage's block transfer against a simulated frame. Packet builders are
 * compared byte for byte with packets built by Bytes. Reply parsers are fed hand-made buffers with
 * a chosen length. The transfer tests plug a SimTouchFrame with product id 0xDF11 and usage 0xDF,
 * open it through the bus, and then read back the reports written, the image the frame accepted
 * and the console lines. Each case builds its own FlasherRig, so console lines from different
 * cases never mix.
 */
#include "QuietFlasher/FramePackets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "QuietFlasher/FirmwareImage.h"
#include "QuietFlasher/TouchFrameFlasher.h"
#include "tests/QuietFlasher/flasher_test_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace quietflasher;
using flashertest::FlasherRig;

// Leading bytes go at the start of a zero-filled packet. The leading list must fit within size.
Packet Bytes(std::initializer_list<int> leading, std::size_t size) {
  Packet packet(size, 0);
  std::size_t i = 0;
  for (int byte : leading) packet[i++] = static_cast<std::uint8_t>(byte);
  return packet;
}

TEST(FramePackets, BytesAndSizesOfEveryCommand) {
  // Commands of 64 bytes start with their report id; those of 65 bytes start with id 0 followed by
  // an ASCII command.
  EXPECT_EQ(ToDfuPacket(0xA1), Bytes({0xA1, 0x55, 0xDF, 0xFF}, 64));
  EXPECT_EQ(ModelQueryPacket(0xA2), Bytes({0xA2, 0x55, 0xC1, 0xFF}, 64));
  // Id 0 is replaced by report id 6 in the query, and the reply is then expected with id 5.
  EXPECT_EQ(ModelQueryPacket(0), Bytes({6, 0x55, 0xC1, 0xFF}, 64));
  EXPECT_EQ(ModelReplyId(0), 5);
  EXPECT_EQ(InfoPacket(), Bytes({0, 'I', 'N', 'F', 'O', '0', '2', '.'}, 65));
  EXPECT_EQ(ResetPacket(), Bytes({0, 'R', 'E', 'S', 'E', 'T', '.', '.'}, 65));
  // The block number is little-endian: 0x0721 is written as 0x21, 0x07.
  EXPECT_EQ(RequestPacket(0x0721), Bytes({0, 'R', 'E', 'Q', '.', 0x21, 0x07}, 65));
  EXPECT_EQ(EndPacket(0x11223344), Bytes({0, 'E', 'N', 'D', '.', 0x44, 0x33, 0x22, 0x11}, 65));
  const std::uint8_t data[57] = {1, 2, 3};
  // Layout: block number at bytes 5–6, payload length at byte 7, data from byte 8 on. A 57-byte
  // payload exactly fills 8 + 57 = 65 bytes.
  EXPECT_EQ(DataPacket(0x0102, data, 3), Bytes({0, 'D', 'A', 'T', '.', 0x02, 0x01, 3, 1, 2, 3}, 65));
  const Packet full = DataPacket(7, data, 57);
  EXPECT_EQ(full[7], 57);
  EXPECT_EQ(full.size(), 65u);
}

TEST(FramePackets, ModelRepliesAreReadOnlyWithinTheirBytes) {
  struct Case {
    std::string name;
    Packet reply;
    int length;
    std::optional<std::string> model;
  };
  auto reply = [](int id, const std::string& text) {
    Packet packet(64, 0);
    packet[0] = static_cast<std::uint8_t>(id);
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    return packet;
  };
  Packet noZero(64, 'A');
  noZero[0] = 0xA1;
  noZero[10] = '+';
  Packet allText(64, 'B');
  allText[0] = 0xA1;
  // The model is the text from byte 1 up to the first '+' or zero byte. Any length under 64 is
  // rejected. In noZero the '+' at index 10 leaves bytes 1–9, which gives nine 'A's. A first byte
  // of 0x11 is refused, while 0x12 is accepted as text.
  const Case cases[] = {
      {"model and number", reply(0xA1, "KV_Q7T_65_A+0123"), 64, "KV_Q7T_65_A"},
      {"no plus", reply(0xA1, "KV_Q7T_65_A"), 64, "KV_Q7T_65_A"},
      {"wrong id", reply(0xA2, "KV_Q7T_65_A+0"), 64, std::nullopt},
      {"byte 1 at 0x11", reply(0xA1, "\x11KV"), 64, std::nullopt},
      {"byte 1 above 0x11", reply(0xA1, "\x12KV+1"), 64, "\x12KV"},
      {"short reply", reply(0xA1, "KV_Q7T_65_A+0"), 63, std::nullopt},
      {"no reply", reply(0xA1, "KV_Q7T_65_A+0"), 0, std::nullopt},
      {"no zero byte", noZero, 64, std::string(9, 'A')},
      {"63 text bytes, none a plus", allText, 64, std::string(63, 'B')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelFromReply(c.reply.data(), c.length, 0xA1), c.model) << c.name;
  }
  // Bytes outside printable ASCII are written as \x followed by two uppercase hex digits.
  EXPECT_EQ(PrintableAscii("KV\x01\xFF_A"), "KV\\x01\\xFF_A");
}

TEST(FramePackets, AcknowledgementsMustBeComplete) {
  Packet ok(64, 0);
  ok[2] = 'O';
  // Only byte 2 is checked for 'O', and the reply must be a full 64 bytes long.
  EXPECT_TRUE(IsOkReply(ok.data(), 64));
  EXPECT_FALSE(IsOkReply(ok.data(), 63));
  Packet ack(64, 0);
  ack[2] = 0x21;
  ack[3] = 0x07;
  // The block number is read little-endian from bytes 2–3 and must match exactly.
  EXPECT_TRUE(IsBlockAck(ack.data(), 64, 0x0721));
  EXPECT_FALSE(IsBlockAck(ack.data(), 64, 0x0720));
  EXPECT_FALSE(IsBlockAck(ack.data(), 10, 0x0721));
}

TEST(FirmwareImages, ChecksumPadsTheLastWordWithZeros) {
  const std::uint8_t five[] = {1, 2, 3, 4, 5};
  // Sums little-endian 32-bit words and zero-pads the last partial word. With five bytes, the
  // fifth forms the word 0x00000005.
  EXPECT_EQ(ImageChecksum(five, 5), 0x04030201u + 5u);
  const std::uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(ImageChecksum(seven, 7), 0x04030201u + 0x070605u);
  const std::uint8_t wraps[] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  // The sum wraps modulo 2^32: 0xFFFFFFFF + 2 = 1.
  EXPECT_EQ(ImageChecksum(wraps, 8), 1u);
  // Rounds up by 57-byte blocks: 114 = 2 × 57, 115 needs 3, and 104000 / 57 = 1824.56 rounds to
  // 1825.
  EXPECT_EQ(BlockCount(114), 2);
  EXPECT_EQ(BlockCount(115), 3);
  EXPECT_EQ(BlockCount(104000), 1825);
}

TEST(FirmwareImages, LoadTakesWholeImagesOfTheRightSizeAndName) {
  testsupport::TempFolder folder;
  struct Case {
    std::string name;
    std::size_t size;
    bool loads;
  } cases[] = {{"short.bin", 0x223, false}, {"descriptor.bin", 0x224, true},
               {"largest.bin", 0xFFFFF, true}, {"too_large.bin", 0x100000, false},
               {"empty.bin", 0, false},      {"upper.BIN", 0x1000, false},
               {"other.img", 0x1000, false}};
  for (const auto& c : cases) {
    std::string content(c.size, '\x5A');
    // The version is read little-endian from offsets 0x204–0x205, so 0x41, 0x65 gives 0x6541.
    // Accepted sizes run from 0x224 up to 0xFFFFF, and only a lowercase ".bin" name loads.
    if (c.size >= 0x206) {
      content[0x204] = 0x41;
      content[0x205] = 0x65;
    }
    const std::string path = folder.path() + "/" + c.name;
    std::ofstream(path, std::ios::binary) << content;
    const auto image = LoadFirmwareImage(path);
    EXPECT_EQ(image.has_value(), c.loads) << c.name;
    if (image) {
      EXPECT_EQ(image->bytes.size(), c.size);
      EXPECT_EQ(image->Version(), 0x6541);
      EXPECT_EQ(image->path, path);
    }
  }
  EXPECT_FALSE(LoadFirmwareImage(folder.path() + "/missing.bin").has_value());
}

TEST(FirmwareImages, TheCarriedImagesHaveTheirDescriptorAndDiffer) {
  RegisterFirmwareImages();
  std::set<std::size_t> sizes;
  bool oneNotWordAligned = false;
  for (const std::string model :
       {"KV_Q7T_55_A", "KV_Q7T_65_A", "KV_Q7T_70_A", "KV_Q7T_75_A", "KV_Q7T_80_A", "KV_Q7T_86_A"}) {
    const auto image = LoadFirmwareImage(ImagePathFor(model));
    ASSERT_TRUE(image.has_value()) << model;
    EXPECT_EQ(image->Version(), 0x6541);
    // From offset 6 the descriptor holds zero-terminated text: the model, then '+' and a suffix.
    const std::string text(reinterpret_cast<const char*>(image->descriptor + 6));
    EXPECT_EQ(text.substr(0, text.find('+')), model);
    sizes.insert(image->bytes.size());
    if (FirmwareImagesAreStandIns()) {
      EXPECT_EQ(text, model + "+000");
      EXPECT_GE(image->bytes.size(), 100000u);
      EXPECT_LE(image->bytes.size(), 120000u);
      // Sizes that are not multiples of 57 end in a short block. The check after the loop needs at
      // least one image whose size is not a multiple of 4, so checksum padding is exercised.
      EXPECT_NE(image->bytes.size() % 57, 0u) << model;
      oneNotWordAligned = oneNotWordAligned || image->bytes.size() % 4 != 0;
    }
  }
  EXPECT_EQ(sizes.size(), 6u);
  if (FirmwareImagesAreStandIns()) {
    EXPECT_EQ(sizes.count(104000), 1u);
    EXPECT_TRUE(oneNotWordAligned);
  }
  // A model with no carried image has no file to load.
  EXPECT_FALSE(LoadFirmwareImage(ImagePathFor("DBG_Q7T_55")).has_value());
}

// The transfer of small images to a frame in DFU mode: blocks, lengths,
// percentage lines, the image the frame keeps.
TEST(Transfer, BlocksAndTheirLengths) {
  struct Case {
    std::size_t size;
    std::vector<int> lengths;
  } cases[] = {{114, {57, 57}}, {115, {57, 57, 1}}, {1, {1}}, {57, {57}}};
  for (const auto& c : cases) {
    FlasherRig rig;
    platform::hid::SimFrameState state;
    state.productId = 0xDF11;
    state.usage = 0xDF;
    auto frame = platform::hid::SimTouchFrame::Plug(*rig.bus, state);
    auto device = rig.bus->Open(rig.bus->Enumerate(0, 0).at(0).path, nullptr);
    std::vector<std::uint8_t> image(c.size);
    for (std::size_t i = 0; i < c.size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    ASSERT_TRUE(SendImage(*device, image, rig.sleeper, rig.console)) << c.size;
    std::vector<int> lengths;
    for (const auto& report : frame->Written()) {
      // Byte 1 'D' marks a data packet, and byte 7 holds its payload length.
      if (report[1] == 'D') lengths.push_back(report[7]);
      EXPECT_EQ(report.size(), 65u);
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(frame->AcceptedImage(), image);
    EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"Upgrade percentage:" + std::to_string(100 / c.lengths.size()) + "%",
                                                     "Upgrade percentage:100%"}));
  }
}

TEST(Transfer, PercentageEveryTwoHundredBlocksAndStaleRepliesIgnored) {
  FlasherRig rig;
  platform::hid::SimFrameState state;
  state.productId = 0xDF11;
  state.usage = 0xDF;
  auto frame = platform::hid::SimTouchFrame::Plug(*rig.bus, state);
  auto device = rig.bus->Open(rig.bus->Enumerate(0, 0).at(0).path, nullptr);
  // A stale 'O' waits before the request: it must not count as its answer.
  frame->SendInput(Packet{0, 0, 'O'});
  std::vector<std::uint8_t> image(104000, 0x33);
  ASSERT_TRUE(SendImage(*device, image, rig.sleeper, rig.console));
  // The expected lines equal (index + 1) × 100 / 1825, truncated, at indexes 0, 200, 400 and so
  // on: 1 → 0%, 201 → 11%, 401 → 21%. A final 100% line follows.
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{
                             "Upgrade percentage:0%", "Upgrade percentage:11%", "Upgrade percentage:21%",
                             "Upgrade percentage:32%", "Upgrade percentage:43%", "Upgrade percentage:54%",
                             "Upgrade percentage:65%", "Upgrade percentage:76%", "Upgrade percentage:87%",
                             "Upgrade percentage:98%", "Upgrade percentage:100%"}));
  // Exactly one packet per block: the stale reply caused no resend and no skipped block.
  EXPECT_EQ(flashertest::CountPackets(frame->Written(), "DAT."), 1825);
}

}  // namespace
