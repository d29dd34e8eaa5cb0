// The update library's connection to the local service, on loopback.
//  - Round trip: one update request and its reply through UpdateClient and
//    the fake service (aim: well under 1 ms; about 40 ms would mean Nagle's
//    delay is on), beside a plain TCP ping-pong of the same sizes.
//  - Reassembly: packages of 64 KiB and 60 MiB sent by the fake service and
//    delivered whole by the socket library, in MB/s, beside plain TCP reading
//    the same bytes.
// Run: build/bin/update_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "LibTavixUpdateManager/SocketCommon/ClientSocketImpl.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "tests/support/fake_update_service.h"

namespace {

using boost::asio::ip::tcp;
constexpr char kUpdateRequest[] = "69ABCA45-A222-4179-BF79-B24FE175E8D9";
constexpr char kUpdateReply[] = "4D22ED11-41A4-41E5-9D11-8858F3D8F319";

void BM_UpdateRequestRoundTrip(benchmark::State& state) {
  testsupport::FakeUpdateService service;
  const std::string reply = testsupport::UpdateReplyBody(0, "installer", "/srv/downloads/setup.exe", "2.0.0.0");
  service.SetAnswer(kUpdateRequest, testsupport::UpdateReply(reply));
  UpdateClient client;
  if (!client.Connect("0000000000000000000000000000000000000000", "127.0.0.1", service.port())) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string request(60, 'r');
  char path[260];
  int type = 0;
  UpdatePackageInfo info;
  info.path = path;
  info.type = &type;
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.RequestUpdataInfo(request.data(), request.size(), &info));
  }
}
BENCHMARK(BM_UpdateRequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reference: a blocking TCP ping-pong of the same sizes, no delay on both ends.
void BM_PlainTcpRoundTrip(benchmark::State& state) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::size_t requestSize = 60 + 46, replySize = 80;
  std::thread server([&] {
    tcp::socket peer(io);
    acceptor.accept(peer);
    peer.set_option(tcp::no_delay(true));
    std::vector<char> in(requestSize), out(replySize, 'a');
    boost::system::error_code error;
    while (boost::asio::read(peer, boost::asio::buffer(in), error) == requestSize && !error)
      boost::asio::write(peer, boost::asio::buffer(out), error);
  });
  tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  socket.set_option(tcp::no_delay(true));
  std::vector<char> out(requestSize, 'r'), in(replySize);
  for (auto _ : state) {
    boost::asio::write(socket, boost::asio::buffer(out));
    boost::asio::read(socket, boost::asio::buffer(in));
  }
  socket.close();
  server.join();
}
BENCHMARK(BM_PlainTcpRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Packages of state.range(0) bytes, 64 MiB in all per iteration (one for the
// largest size).
std::size_t PackagesPerRound(std::size_t size) { return std::max<std::size_t>(1, (64u << 20) / size / 2); }

void BM_ReassemblePackages(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t count = PackagesPerRound(size);
  testsupport::FakeUpdateService service;
  SocketNamespace::ClientSocketImpl socket;
  socket.options().autoConnect = false;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t received = 0;
  std::atomic<bool> connected{false};
  socket.SetOnConnected([&] { connected = true; });
  socket.SetOnReceived([&](const SocketNamespace::PackagePtr&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++received;
    done.notify_all();
  });
  socket.AsyncConnect("127.0.0.1", service.port());
  if (!service.WaitForConnections(1, std::chrono::seconds(10))) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string one = testsupport::FrameServicePackage(kUpdateReply, std::string(size - 10 - 36, 'p'));
  std::string round;
  for (std::size_t i = 0; i < count; ++i) round += one;
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    received = 0;
    lock.unlock();
    service.SendToAll(round);
    lock.lock();
    done.wait(lock, [&] { return received == count; });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * round.size()));
}
BENCHMARK(BM_ReassemblePackages)->Arg(64 << 10)->Arg(60 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Reference: plain TCP reading the same number of bytes in 64 KiB reads.
void BM_PlainTcpReceive(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t total = PackagesPerRound(size) * size;
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable go;
  std::size_t rounds = 0;
  std::thread server([&] {
    tcp::socket peer(io);
    acceptor.accept(peer);
    const std::string bytes(total, 'p');
    std::size_t sent = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      go.wait(lock, [&] { return stop || rounds > sent; });
      if (stop) return;
      ++sent;
      lock.unlock();
      boost::asio::write(peer, boost::asio::buffer(bytes));
    }
  });
  tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  std::vector<char> buffer(64 << 10);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++rounds;
    }
    go.notify_all();
    std::size_t got = 0;
    while (got < total) got += socket.read_some(boost::asio::buffer(buffer));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  go.notify_all();
  server.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainTcpReceive)->Arg(64 << 10)->Arg(60 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
