// What the local update service sends back, through the whole receive path:
// the stream cut into packages, the packages split into command and body,
// and the replies read into the caller's buffers. Any bytes are taken without
// harm, the request ends once the service has closed the connection, and the
// caller's buffers only ever hold one terminated text.
//
// Input: one byte choosing the exchange (even: the update request, odd: the
// confirmation), then the bytes the service answers with before it closes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "LibTavixUpdateManager/src/Commands.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "platform/log/logging.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_file.h"
#include "tests/support/fake_update_service.h"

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

bool WaitFor(const UpdateClient& client, int state) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (client.connectionState() != state) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50us);
  }
  return true;
}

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
  static testsupport::FakeUpdateService service;
  const bool confirmation = data[0] & 1;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* request = confirmation ? tavixupdate::kConfirmCommand : tavixupdate::kUpdateRequestCommand;
  service.SetAnswer(request, testsupport::ServiceAnswer::Raw(answer));
  const std::size_t before = service.Received().size();

  UpdateClient client(5s, 10s, 10s);
  FUZZ_CHECK(client.Connect("fuzz", "127.0.0.1", service.port()));
  // Once the service has answered, it closes; the client has read all of
  // the answer when it sees the close, and a request still waiting then is
  // ended as the caller's cancel would end it.
  std::thread closer([&] {
    FUZZ_CHECK(service.WaitForPackages(before + 1, 5s));
    service.CloseConnections();
    FUZZ_CHECK(WaitFor(client, 2));
    client.CancelUpdate();
  });
  CallerText path, version;
  int type = -1;
  UpdatePackageInfo info{path.data(), &type, version.data()};
  const int result = confirmation ? client.DoUpdate() : client.RequestUpdataInfo("request", 7, &info);
  closer.join();
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(path.UntouchedOrTerminated() && version.UntouchedOrTerminated());
  FUZZ_CHECK(type == -1 || type == 1 || type == 2);
  return 0;
}
