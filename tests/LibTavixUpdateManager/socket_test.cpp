/*
 * Drives a ClientSocketImpl against a FakeUpdateService on loopback and checks its framing, size
 * limits, close reasons and lifetime through the callbacks it fires and the log it writes. Each
 * test builds its own socket, attaches Events so that every callback is counted or recorded, and
 * then calls Connect, which returns only once both the socket and the service have seen the
 * connection. The socket's callbacks and the test body both touch the records, so the vectors are
 * read under Events::mutex and the counters are atomics. Most tests turn autoConnect off so that a
 * closed stream stays closed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "LibTavixUpdateManager/SocketCommon/ClientSocketImpl.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/fake_update_service.h"

namespace {

using namespace std::chrono_literals;
using namespace updatetest;
using SocketNamespace::ClientSocketImpl;
using SocketNamespace::PackagePtr;
using testsupport::FakeUpdateService;
using testsupport::FrameServicePackage;
using testsupport::WaitUntil;

// Records what the socket reports.
struct Events {
  // Guards received and sendFailed, which callbacks append to while the test reads them; the
  // counters are atomics and need no lock.
  std::mutex mutex;
  std::vector<std::string> received;
  std::vector<int> sendFailed;
  std::atomic<int> connected{0}, disconnected{0}, timeouts{0}, sent{0};

  // Must run before Connect so the connected count sees the first connection; the lambdas capture
  // this, so Events has to outlive the socket, as the fixture member outlives each test's local
  // socket.
  void Attach(ClientSocketImpl& socket) {
    socket.SetOnConnected([this] { ++connected; });
    socket.SetOnDisconnected([this] { ++disconnected; });
    socket.SetOnTimeout([this] { ++timeouts; });
    socket.SetOnSent([this](const PackagePtr&) { ++sent; });
    socket.SetOnSendFailed([this](int reason, const PackagePtr&) {
      std::lock_guard<std::mutex> lock(mutex);
      sendFailed.push_back(reason);
    });
    socket.SetOnReceived([this](const PackagePtr& package) {
      std::lock_guard<std::mutex> lock(mutex);
      // Copies the whole package, head included, so it can be compared with the framed bytes the
      // service sent.
      received.emplace_back(package->data(), package->size());
    });
  }
  std::size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }
};

class Socket : public ::testing::Test {
 protected:
  // Waits on both ends because the socket's connected callback and the service's accept can
  // complete in either order.
  void Connect(ClientSocketImpl& socket) {
    ASSERT_TRUE(socket.AsyncConnect("127.0.0.1", service_.port()));
    ASSERT_TRUE(WaitUntil([&] { return events_.connected > 0; }, 10s));
    ASSERT_TRUE(service_.WaitForConnections(1, 10s));
  }

  // Declared first so that it is destroyed after the service and the events.
  CapturedLog log_;
  FakeUpdateService service_;
  Events events_;
};

TEST_F(Socket, ReassemblesPackagesWhateverTheReadsCutThemInto) {
  ClientSocketImpl socket;
  socket.options().autoConnect = false;
  events_.Attach(socket);
  Connect(socket);
  // The 300-byte payload makes the first package longer than one small write, and the empty framed
  // package is ten bytes, so the third write carries the tail of the first package plus a whole
  // second one.
  const std::string first = FrameServicePackage(kUpdateReply, std::string(300, 'p'));
  const std::string empty = FrameServicePackage("", "");
  service_.SendToAll(first.substr(0, 3));  // the head split 3 + 6
  service_.SendToAll(first.substr(3, 6));
  service_.SendToAll(first.substr(9) + empty);
  ASSERT_TRUE(WaitUntil([&] { return events_.ReceivedCount() == 2; }, 10s));
  std::lock_guard<std::mutex> lock(events_.mutex);
  EXPECT_EQ(events_.received[0], first);
  EXPECT_EQ(events_.received[1].size(), 10u);  // a package with no payload
}

TEST_F(Socket, AHeadAnnouncingMoreThan64MiBClosesTheStreamAsBroken) {
  ClientSocketImpl socket;
  socket.options().autoConnect = false;
  events_.Attach(socket);
  Connect(socket);
  // A package with no payload is 10 bytes, so announcing 0x4000000 - 9 payload bytes makes the
  // whole package 0x4000001, one byte over the 67108864 limit named in the log line.
  const std::uint32_t payload = 0x4000000 - 9;  // package of 0x4000001 bytes
  std::string head = "\xAD";
  // Writes the payload length big-endian after the first byte, then four zero bytes, giving a
  // nine-byte head.
  for (int shift = 24; shift >= 0; shift -= 8) head += static_cast<char>((payload >> shift) & 0xFF);
  head += std::string(4, '\0');
  service_.SendToAll(head);
  ASSERT_TRUE(WaitUntil([&] { return events_.disconnected == 1; }, 10s));
  EXPECT_TRUE(log_.WaitFor("reason=broken stream"));
  EXPECT_TRUE(log_.Contains("error, whole package size more than max package size=67108864"));
  EXPECT_EQ(events_.ReceivedCount(), 0u);
}

TEST_F(Socket, EndOfFileClosesWithoutAReadError) {
  ClientSocketImpl socket;
  socket.options().autoConnect = false;
  events_.Attach(socket);
  Connect(socket);
  // The service closing its side makes the socket's next read end with end of file, which must be
  // logged as the close reason rather than as a read error.
  service_.CloseConnections();
  ASSERT_TRUE(WaitUntil([&] { return events_.disconnected == 1; }, 10s));
  EXPECT_TRUE(log_.WaitFor("reason=End of file"));
  EXPECT_FALSE(log_.Contains("error, OnReadSome"));
}

TEST_F(Socket, SendingReportsAClosedStreamAFullQueueAndDropsWhatTheSendingCallbackRefuses) {
  ClientSocketImpl socket;
  socket.options().autoConnect = false;
  socket.options().maxSendQueueBytes = 1000;
  events_.Attach(socket);
  EXPECT_FALSE(socket.AsyncSendRawData("x", 1));  // no stream yet
  Connect(socket);

  std::atomic<int> asked{0};
  // Called for each queued package before it is written; returning false drops it with neither a
  // sent nor a failed report, so two are asked and only one is sent.
  socket.SetOnSending([&](const PackagePtr& package) {
    ++asked;
    return std::string(package->data(), package->size()).find("drop") == std::string::npos;
  });
  const std::string dropped = FrameServicePackage("drop", "1");
  const std::string kept = FrameServicePackage("keep", "2");
  EXPECT_TRUE(socket.AsyncSendRawData(dropped.data(), dropped.size()));
  EXPECT_TRUE(socket.AsyncSendRawData(kept.data(), kept.size()));
  ASSERT_TRUE(service_.WaitForPackages(1, 10s));
  ASSERT_TRUE(WaitUntil([&] { return asked == 2 && events_.sent == 1; }, 10s));
  EXPECT_EQ(service_.Received()[0].command, "keep");

  // Over 2000 bytes against the 1000-byte queue limit: the call still returns true, and the
  // refusal comes through the send-failed callback.
  const std::string tooMany = FrameServicePackage("big", std::string(2000, 'b'));
  EXPECT_TRUE(socket.AsyncSendRawData(tooMany.data(), tooMany.size()));
  // One byte over the 0x4000000 package limit is refused at once by the return value, without a
  // send-failed report.
  const std::string huge(0x4000001, 'h');
  EXPECT_FALSE(socket.AsyncSendRawData(huge.data(), huge.size()));

  socket.Disconnect();
  ASSERT_TRUE(service_.WaitForConnections(0, 10s));
  // After Disconnect the call is still accepted and the failure is reported by callback, so
  // sendFailed holds the full queue's reason 2 before the closed stream's 1.
  EXPECT_TRUE(socket.AsyncSendRawData(kept.data(), kept.size()));
  std::lock_guard<std::mutex> lock(events_.mutex);
  EXPECT_EQ(events_.sendFailed, (std::vector<int>{2, 1}));
  EXPECT_EQ(events_.disconnected, 0);  // Disconnect does not report itself
}

TEST_F(Socket, KeepAliveClosesAnIdleConnectionAndAutoConnectBringsItBack) {
  ClientSocketImpl socket;
  // No traffic flows, so the one-second keep-alive expires on its own; with autoConnect on, a
  // second connected event shows the reconnection.
  socket.options().keepAliveSeconds = 1;
  socket.options().timerSeconds = 1;
  socket.options().autoConnect = true;
  events_.Attach(socket);
  Connect(socket);
  ASSERT_TRUE(WaitUntil([&] { return events_.timeouts >= 1; }, 20s));
  EXPECT_TRUE(log_.WaitFor("reason=keep alive timeout"));
  ASSERT_TRUE(WaitUntil([&] { return events_.connected >= 2; }, 20s));
  EXPECT_TRUE(log_.Contains("AUTO CONNECT"));
}

TEST_F(Socket, NoCallbackRunsAfterTheSocketIsDestroyed) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> late{0};
  {
    ClientSocketImpl socket;
    socket.options().autoConnect = false;
    events_.Attach(socket);
    // Replaces the received callback Attach set; events_.sent is borrowed as a received counter,
    // and late counts any call made after the socket's scope has ended.
    socket.SetOnReceived([&](const PackagePtr&) {
      if (destroyed) ++late;
      ++events_.sent;
    });
    Connect(socket);
    std::string burst;
    // Ten thousand packages keep the socket busy reading when it is destroyed, so destruction
    // overlaps pending reads.
    for (int i = 0; i < 2000; ++i) burst += FrameServicePackage(kUpdateReply, std::string(100, 'x'));
    for (int i = 0; i < 5; ++i) service_.SendToAll(burst);
    ASSERT_TRUE(WaitUntil([&] { return events_.sent > 0; }, 10s));
  }
  destroyed = true;
  // Nothing may reach a callback after destruction; the service dropping to zero connections shows
  // the stream was closed.
  service_.SendToAll(FrameServicePackage(kUpdateReply, "after"));
  ASSERT_TRUE(service_.WaitForConnections(0, 10s));
  EXPECT_EQ(late, 0);
}

TEST_F(Socket, AHostThatDoesNotResolveIsNotConnectedAnywhere) {
  ClientSocketImpl socket;
  socket.options().autoConnect = false;
  events_.Attach(socket);
  // A .invalid name does not resolve, so AsyncConnect fails at once and logs the resolve error; no
  // stream exists afterwards, so sends are refused as well.
  EXPECT_FALSE(socket.AsyncConnect("no-such-host.invalid", service_.port()));
  EXPECT_TRUE(log_.Contains("error, ResolveAddress(): resolve address [no-such-host.invalid:"));
  EXPECT_FALSE(socket.AsyncSendRawData("x", 1));
  EXPECT_EQ(service_.connections(), 0u);
}

}  // namespace
