// What the local update service sends back, through the client's whole
// receive path in this process: the stream cut into packages as the reads
// deliver it, the packages split into command and body, and the replies read
// into the caller's buffers. Any bytes are taken without harm, and the
// caller's buffers only ever hold one terminated text.
//
// Input: one byte, whose lowest bit chooses the exchange (0 the update
// request, 1 the confirmation) and whose other seven bits how many bytes
// each read delivers (0: all that is there); then the bytes the service
// answers with.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "LibTavixUpdateManager/SocketCommon/Package.h"
#include "LibTavixUpdateManager/src/UpdateClientImp.h"
#include "platform/log/logging.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"

namespace {

using namespace std::chrono_literals;

// A buffer of exactly the caller's size, so writing past it is caught.
class CallerText {
 public:
  CallerText() : bytes_(new char[kUpdatePathBufferSize]) { std::memset(bytes_.get(), 'u', kUpdatePathBufferSize); }
  char* data() { return bytes_.get(); }
  bool UntouchedOrTerminated() const {
    return bytes_[0] == 'u' || std::memchr(bytes_.get(), '\0', kUpdatePathBufferSize) != nullptr;
  }

 private:
  std::unique_ptr<char[]> bytes_;
};

// A client whose service answers every package it sends with the same bytes,
// handed over read by read as the socket hands them; a broken stream ends
// the answer as the closed connection would. The answer has been handled
// when Send returns, so the exchange need not wait.
class AnsweredClient : public UpdateClientImp {
 public:
  AnsweredClient(std::string answer, std::size_t readSize)
      : UpdateClientImp(0ms, 0ms), answer_(std::move(answer)), readSize_(readSize) {}

  bool Connect(const std::string&, const std::string&, int) override { return true; }
  bool Disconnect() override { return false; }
  void Send(const char*, std::size_t, const std::string&) override {
    SocketNamespace::PackageAssembler assembler;
    for (std::size_t at = 0; at < answer_.size();) {
      unsigned char* space = nullptr;
      std::size_t room = 0;
      if (!assembler.NextSpace(&space, &room)) return;
      const std::size_t read = std::min({room, answer_.size() - at, readSize_});
      std::memcpy(space, answer_.data() + at, read);
      at += read;
      SocketNamespace::PackagePtr whole;
      if (!assembler.Received(read, &whole)) return;
      if (whole) HandlePackage(whole->data(), whole->size());
    }
  }

 private:
  const std::string answer_;
  const std::size_t readSize_;
};

}  // namespace

// The library logs every package: into small files, not over the fuzzer's
// report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const fuzzing::ScratchFolder logs;
  FUZZ_CHECK(InitLogger("update_reply_fuzz", logs.path(), 256, 2) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool confirmation = data[0] & 1;
  const std::size_t readSize = data[0] >> 1 ? data[0] >> 1 : static_cast<std::size_t>(-1);
  AnsweredClient client(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), readSize);

  CallerText path, version;
  int type = -1;
  UpdatePackageInfo info{path.data(), &type, version.data()};
  const int result = confirmation ? client.DoUpdate() : client.RequestUpdataInfo("request", 7, &info);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(path.UntouchedOrTerminated() && version.UntouchedOrTerminated());
  FUZZ_CHECK(type == -1 || type == 1 || type == 2);
  return 0;
}
