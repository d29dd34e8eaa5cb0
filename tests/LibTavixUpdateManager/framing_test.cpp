/*
 * Checks the package framing in SocketNamespace byte by byte against the framing used by
 * FakeUpdateService, then checks the protobuf messages carried inside it. BuildPackage wraps a
 * command and a body into one PackageBuffer, and SplitPackage takes a whole package apart again.
 * PackageAssembler receives stream bytes through NextSpace and Received pairs: NextSpace says
 * where the next read goes and how much room it has, and Received reports how much arrived and
 * hands out a package once one is complete. The OnTheWire tests drive the client side against a
 * live fake service and parse what arrived with the generated RequestMessage and ConfirmMessage
 * types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LibTavixUpdateManager/SocketCommon/Package.h"
#include "LibTavixUpdateManager/TavixUpdate.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "ServerClient.pb.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/fake_update_service.h"

namespace {

using namespace std::chrono_literals;
using namespace updatetest;
using SocketNamespace::PackageBuffer;
using testsupport::FakeUpdateService;
namespace app = tavixupdate::server::app;

// The explicit size keeps zero bytes inside the package in the resulting string.
std::string Bytes(const PackageBuffer& package) { return std::string(package.data(), package.size()); }

// Byte 8 is the body length modulo 256: 300 gives 44, 256 gives 0, 1000 gives 232, 255 gives 255.
// Each package is 10 bytes longer than command plus body: a 9-byte head plus one trailing byte.
// Byte 7 holds the command length, and an empty command is allowed.
TEST(Framing, HeadCarriesPayloadLengthZeroReservedBytesAndTheLowByteOfTheBody) {
  const struct {
    std::string command;
    std::size_t bodyLength;
    unsigned char bodyByte;
  } cases[] = {{kUpdateRequest, 300, 44}, {kConfirmReply, 0, 0}, {"", 255, 255}, {"X", 256, 0}, {kConfirm, 1000, 232}};
  for (const auto& c : cases) {
    const std::string body(c.bodyLength, 'b');
    PackageBuffer package;
    ASSERT_TRUE(SocketNamespace::BuildPackage(c.command, body.data(), body.size(), &package));
    const std::string bytes = Bytes(package);
    ASSERT_EQ(bytes.size(), c.command.size() + c.bodyLength + 10);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xAD);
    EXPECT_EQ(SocketNamespace::PayloadLengthOf(reinterpret_cast<const unsigned char*>(bytes.data())),
              c.command.size() + c.bodyLength);
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[7]), c.command.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), c.bodyByte) << c.bodyLength;
    EXPECT_EQ(static_cast<unsigned char>(bytes.back()), 0xDA);
    EXPECT_EQ(bytes, testsupport::FrameServicePackage(c.command, body));  // the fake frames alike

    std::string command, received;
    // SplitPackage takes the body length from the payload length minus the command, not from byte
    // 8, which keeps only the low byte.
    ASSERT_TRUE(SocketNamespace::SplitPackage(bytes.data(), bytes.size(), &command, &received));
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(received.size(), c.bodyLength);  // all of it, whatever the body-length byte says
  }
}

// Setting byte 7 to 200 claims a command longer than the 3-byte body plus the real command. A
// 9-byte cut holds only the head and no trailing byte. Both are refused.
TEST(Framing, RefusesCommandsLongerThanThePayloadAndPackagesAboveTheLimit) {
  std::string bytes = testsupport::FrameServicePackage(kUpdateReply, "abc");
  bytes[7] = static_cast<char>(200);  // the command would run past the payload
  std::string command, body;
  EXPECT_FALSE(SocketNamespace::SplitPackage(bytes.data(), bytes.size(), &command, &body));
  EXPECT_FALSE(SocketNamespace::SplitPackage(bytes.data(), 9, &command, &body));

  PackageBuffer package;
  // 10 bytes of framing, 4 of command and this body add up to exactly 0x4000000 bytes. That fits,
  // while one more command byte goes over the limit.
  const std::string huge(0x4000000 - 10 - 4, 'x');
  EXPECT_TRUE(SocketNamespace::BuildPackage("ABCD", huge.data(), huge.size(), &package));
  EXPECT_FALSE(SocketNamespace::BuildPackage("ABCDE", huge.data(), huge.size(), &package));
  // A command of 256 bytes is refused, as its length no longer fits in the single command-length
  // byte.
  EXPECT_FALSE(SocketNamespace::BuildPackage(std::string(256, 'c'), "", 0, &package));
}

// PackageBuffer holds at least 500 bytes in inline storage. Growing to 600 bytes moves the data to
// the heap with capacity 1024, the next power of two, and the earlier bytes are kept.
TEST(Framing, BufferKeepsSmallPackagesInsideAndGrowsInPowersOfTwo) {
  PackageBuffer buffer;
  const char* inside = buffer.data();
  ASSERT_TRUE(buffer.Append(std::string(500, 'a').data(), 500));
  EXPECT_EQ(buffer.data(), inside);
  ASSERT_TRUE(buffer.Append(std::string(100, 'b').data(), 100));
  EXPECT_NE(buffer.data(), inside);
  EXPECT_EQ(buffer.capacity(), 1024u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(500, 'a') + std::string(100, 'b'));
}

// What the reads deliver, cut anywhere, comes out as the packages sent.
TEST(Framing, TheAssemblerGivesWholePackagesWhereverTheReadsCutTheStream) {
  // The 300000-byte body makes the assembler grow across many reads. Read sizes of 1 and 4 cut
  // inside the 9-byte head, 9 matches it, and the full stream size offers everything at once.
  const std::string first = testsupport::FrameServicePackage(kUpdateReply, std::string(300000, 'a'));
  const std::string second = testsupport::FrameServicePackage(kConfirmReply, "b");
  const std::string stream = first + second;
  for (const std::size_t readSize : {std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{100}, stream.size()}) {
    SocketNamespace::PackageAssembler assembler;
    std::vector<std::string> packages;
    for (std::size_t at = 0; at < stream.size();) {
      unsigned char* space = nullptr;
      std::size_t room = 0;
      ASSERT_TRUE(assembler.NextSpace(&space, &room));
      // Each read is also bounded by the room the assembler offers, as a socket read into that
      // space would be, so one Received call completes at most one package.
      const std::size_t read = std::min({readSize, room, stream.size() - at});
      std::memcpy(space, stream.data() + at, read);
      at += read;
      SocketNamespace::PackagePtr whole;
      ASSERT_TRUE(assembler.Received(read, &whole)) << readSize;
      // The package is set only on the call that completes it and stays empty otherwise.
      if (whole) packages.emplace_back(whole->data(), whole->size());
    }
    EXPECT_EQ(packages, (std::vector<std::string>{first, second})) << readSize;
  }

  // A head that announces the largest package takes memory as its bytes come.
  {
    SocketNamespace::PackageAssembler assembler;
    const unsigned char head[] = {0xAD, 0x03, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0};
    unsigned char* space = nullptr;
    std::size_t room = 0;
    ASSERT_TRUE(assembler.NextSpace(&space, &room));
    std::memcpy(space, head, sizeof(head));
    SocketNamespace::PackagePtr whole;
    ASSERT_TRUE(assembler.Received(sizeof(head), &whole));
    ASSERT_TRUE(assembler.NextSpace(&space, &room));
    // The room offered after such a head stays at or below 64 KiB, so the assembler takes memory
    // as the body arrives and not for the whole announced size up front.
    EXPECT_LE(room, 0x10000u);
  }

  // A head that announces more than a package may hold breaks the stream.
  SocketNamespace::PackageAssembler assembler;
  const unsigned char head[] = {0xAD, 0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  unsigned char* space = nullptr;
  std::size_t room = 0;
  ASSERT_TRUE(assembler.NextSpace(&space, &room));
  // Before any byte arrives, the assembler offers exactly the head's size, so the head is read and
  // checked before any body space is given.
  ASSERT_EQ(room, sizeof(head));
  std::memcpy(space, head, sizeof(head));
  SocketNamespace::PackagePtr whole;
  // Received fails and hands out no package, which tells the caller to give up on the stream.
  EXPECT_FALSE(assembler.Received(sizeof(head), &whole));
  EXPECT_FALSE(whole);
}

class OnTheWire : public ::testing::Test {
 protected:
  FakeUpdateService service_;
};

// One info is reused with update types 1, 5, 2 and 300. Each request must carry a single field 6
// with the value set last, so earlier values are replaced and not added. 300 is encoded as the
// protobuf varint bytes AC 02. The code-2 answer makes each request return 0, so null buffers are
// never written.
TEST_F(OnTheWire, TheManagersRequestHasNoField2AndAnUnknownUpdateTypeGoesOutAsField6) {
  service_.SetAnswer(kUpdateRequest, testsupport::UpdateReply(testsupport::UpdateReplyBody(2, "", "")));
  TU_Context context = TU_ContextNewWithIpPort("key", "127.0.0.1", service_.port());
  ASSERT_NE(context, nullptr);
  TU_UpdateInfo info = TU_UpdateInfoNew();
  TU_UpdateInfoSetAppKey(info, "k");
  TU_UpdateInfoSetVersion(info, "1.0.0.0");
  TU_UpdateInfoSetPlatform(info, "Windows");
  TU_UpdateInfoSetInstallDirectory(info, "/d");
  const struct {
    int type;
    std::string field6;  // tag 0x30 and the varint
  } cases[] = {{1, "\x30\x01"}, {5, "\x30\x05"}, {2, "\x30\x02"}, {300, "\x30\xAC\x02"}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(TU_UpdateInfoSetUpdateType(info, c.type), 0);
    EXPECT_EQ(TU_RequestUpdateInfo(context, info, nullptr, nullptr, nullptr), 0);
    // The counter grows by one for each request, so each wait covers only the package just sent.
    ASSERT_TRUE(service_.WaitForPackages(++sent, 10s));
    const std::string body = service_.Received().back().body;
    EXPECT_EQ(service_.Received().back().command, kUpdateRequest);
    // Exactly one field 6, carrying the last value set.
    const std::size_t at = body.find(c.field6);
    EXPECT_NE(at, std::string::npos) << c.type;
    EXPECT_EQ(body.find('\x30', at + c.field6.size()), std::string::npos) << c.type;
    EXPECT_EQ(body.find('\x12'), std::string::npos);  // field 2 (appName) absent
    app::RequestMessage parsed;
    ASSERT_TRUE(parsed.ParsePartialFromString(body));
    EXPECT_FALSE(parsed.has_appname());
    EXPECT_EQ(parsed.appkey(), "k");
    EXPECT_EQ(parsed.installdir(), "/d");
  }
  TU_UpdateInfoDestory(info);
  TU_ContextDestroy(context);
}

// A reply under the dashed identifier is not taken as the confirm reply, so DoUpdate waits out the
// 300 ms limit and returns 0. The undashed reply that follows gives 1.
TEST_F(OnTheWire, TheConfirmReplyIsKnownByItsUndashedIdentifierOnly) {
  UpdateClient client(1s, 10s, 300ms);
  ASSERT_TRUE(client.Connect("key", "127.0.0.1", service_.port()));
  service_.QueueAnswer(kConfirm, testsupport::ServiceAnswer::Reply("A6831E79-1247-4817-8DD7-D2D8645CDF9B",
                                                                   testsupport::ConfirmReplyBody(true)));
  EXPECT_EQ(client.DoUpdate(), 0);
  service_.QueueAnswer(kConfirm, testsupport::ConfirmReply(testsupport::ConfirmReplyBody(true)));
  EXPECT_EQ(client.DoUpdate(), 1);
  ASSERT_TRUE(service_.WaitForPackages(2, 10s));
  app::ConfirmMessage sent;
  // The last confirm sent carries the confirmation flag and the key given to Connect.
  ASSERT_TRUE(sent.ParseFromString(service_.Received().back().body));
  EXPECT_TRUE(sent.updateconfirm());
  EXPECT_EQ(sent.appkey(), "key");
}

}  // namespace
