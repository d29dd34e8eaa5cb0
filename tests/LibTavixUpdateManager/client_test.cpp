/*
 * Tests UpdateClient and the exported TU_ functions against a FakeUpdateService on the loopback
 * address, reading what the library logs through a CapturedLog. The Client fixture connects one
 * UpdateClient per test. Its Request() points an UpdatePackageInfo at a Buffers object that is
 * pre-filled with a fill byte and a type of -7, so each test can tell a written buffer from an
 * untouched one. Answers are queued per command on the fake service and used up by the client's
 * requests in order. Timing checks bound how long waits last and how cancels end them. The
 * ExportedFunctions tests load the shared object to look up symbol names, then drive the C
 * interface for null handles, port lookup and key masking.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "LibTavixUpdateManager/TavixUpdate.h"
#include "LibTavixUpdateManager/src/UpdateClient.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/fake_update_service.h"
#include "tests/support/scoped_environment.h"

namespace {

using namespace std::chrono_literals;
using namespace updatetest;
using testsupport::FakeUpdateService;
using testsupport::ServiceAnswer;
using testsupport::UpdateReply;
using testsupport::UpdateReplyBody;

// No expected path or version contains this byte, so any write by the library into the buffers
// changes at least one of them.
constexpr char kUntouched = '#';

// UpdatePackageInfo receives raw pointers into these arrays, so a Buffers object must outlive the
// request that uses it; the 260 bytes are the caller-sized buffers the library fills.
struct Buffers {
  Buffers() {
    std::memset(path, kUntouched, sizeof(path));
    std::memset(version, kUntouched, sizeof(version));
  }
  // Checks every byte of both arrays, not just the bytes up to a terminator, so even a write past
  // a NUL counts as touched; -7 is a type no reply produces, since the tests only see 1 and 2.
  bool Untouched() const {
    for (char c : path)
      if (c != kUntouched) return false;
    for (char c : version)
      if (c != kUntouched) return false;
    return type == -7;
  }
  char path[260];
  char version[260];
  int type = -7;
};

class Client : public ::testing::Test {
 protected:
  // The ASSERT stops the test early when the fake service cannot be reached, so later steps never
  // run against an unconnected client.
  void SetUp() override { ASSERT_TRUE(client_.Connect("0123456789abcdef", "127.0.0.1", service_.port())); }

  // The request text is opaque to the fake, which answers by command. The result is
  // RequestUpdataInfo's: 1 when an update filled the buffers, and 0 otherwise.
  int Request(Buffers* buffers) {
    UpdatePackageInfo info;
    info.path = buffers->path;
    info.type = &buffers->type;
    info.version = buffers->version;
    const std::string request = "request";
    return client_.RequestUpdataInfo(request.data(), request.size(), &info);
  }

  // Members are built in declaration order and destroyed in reverse: the log is captured before
  // the service and the client start and until after both are gone, and the client disconnects
  // before the service shuts down.
  CapturedLog log_;
  FakeUpdateService service_;
  // The second value, 2 s, is the request wait that the "only another command" case below
  // measures; the third is the confirm wait used by DoUpdate.
  UpdateClient client_{1s, 2s, 2s};
};

// Only "installer" maps to type 1; "delta" and an empty file type both give 2.
TEST_F(Client, AnUpdateFillsTheCallersBuffersWithPathTypeAndVersion) {
  const struct {
    std::string fileType;
    int type;
  } cases[] = {{"installer", 1}, {"delta", 2}, {"", 2}};
  for (const auto& c : cases) {
    // A code of 0 is the one reply code that means an update exists; the version is the fourth
    // argument.
    service_.QueueAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(0, c.fileType, "/srv/dl/setup.exe", "2.0.1.0")));
    Buffers buffers;
    EXPECT_EQ(Request(&buffers), 1) << c.fileType;
    EXPECT_STREQ(buffers.path, "/srv/dl/setup.exe");
    EXPECT_STREQ(buffers.version, "2.0.1.0");
    EXPECT_EQ(buffers.type, c.type) << c.fileType;
  }
}

// Codes 1 to 7 are each refused. A path of 260 bytes or more is refused because it leaves no room
// for the terminator, and so is a relative path or one with a line break. A refused reply returns
// 0 and leaves every buffer byte and the type as they were.
TEST_F(Client, EveryOtherCodeAndEveryUnreadableOrRefusedReplyIsNoUpdateAndWritesNothing) {
  std::vector<std::pair<std::string, std::string>> replies;
  for (int code = 1; code <= 7; ++code)
    replies.push_back({"code " + std::to_string(code), UpdateReplyBody(code, "installer", "/srv/setup.exe", "2.0")});
  replies.push_back({"empty body", ""});
  replies.push_back({"garbled body", std::string("\xff\xff\xff\x07garbage", 11)});
  replies.push_back({"no updateCode", UpdateReplyBody(0, "installer", "/srv/setup.exe").substr(2)});
  // "/" plus 299 bytes makes a 300-byte name, past the 260-byte buffer.
  replies.push_back({"300-character name", UpdateReplyBody(0, "installer", "/" + std::string(299, 'n'))});
  // "/" plus 259 bytes is exactly 260 bytes, which leaves no room for the terminator.
  replies.push_back({"260-byte name", UpdateReplyBody(0, "installer", "/" + std::string(259, 'n'))});
  replies.push_back({"relative name", UpdateReplyBody(0, "installer", "dl/setup.exe")});
  replies.push_back({"name with a line break", UpdateReplyBody(0, "installer", "/srv/setup.exe\n/etc/x")});
  for (const auto& [name, body] : replies) {
    service_.QueueAnswer(kUpdateRequest, UpdateReply(body));
    Buffers buffers;
    EXPECT_EQ(Request(&buffers), 0) << name;
    EXPECT_TRUE(buffers.Untouched()) << name;
  }
  // A name of 259 bytes still fits.
  service_.QueueAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(0, "installer", "/" + std::string(258, 'n'))));
  Buffers buffers;
  EXPECT_EQ(Request(&buffers), 1);
  // "/" plus 258 bytes is 259 bytes; with its NUL it fills the 260-byte buffer exactly.
  EXPECT_EQ(std::strlen(buffers.path), 259u);
}

// One raw write carries two framed packages. The client skips the package of the unrelated command
// and takes the update reply that follows it in the same read.
TEST_F(Client, OnlyItsOwnReplyEndsTheWaitAndALeftoverNeverEndsTheNext) {
  // Another command first, then the reply: the request takes the reply.
  service_.QueueAnswer(kUpdateRequest, ServiceAnswer::Raw(testsupport::FrameServicePackage("OTHER", "x") +
                                                          testsupport::FrameServicePackage(
                                                              kUpdateReply, UpdateReplyBody(0, "installer", "/a"))));
  Buffers first;
  EXPECT_EQ(Request(&first), 1);
  EXPECT_STREQ(first.path, "/a");

  // Only another command: the request runs into its limit.
  service_.QueueAnswer(kUpdateRequest, ServiceAnswer::Raw(testsupport::FrameServicePackage("OTHER", "x")));
  Buffers other;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Request(&other), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  // A cancel while nothing waits and an unasked reply are forgotten by the next request.
  client_.CancelUpdate();
  service_.SendToAll(testsupport::FrameServicePackage(kUpdateReply, UpdateReplyBody(0, "installer", "/stale")));
  // It is read (and counted as the last result) but ends no wait.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::string text = log_.Text();
        const std::string line = "Application update exists.";
        return text.find(line) != text.rfind(line);
      },
      20s));
  EXPECT_FALSE(log_.Contains("/stale."));
  // A code-2 reply, delayed by 200 ms, ends this request. If the earlier cancel or the stale
  // "exists" result had ended it, the request would have returned 1 or filled the buffers.
  service_.QueueAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(2, "", ""), 200ms));
  Buffers next;
  EXPECT_EQ(Request(&next), 0);
  EXPECT_TRUE(next.Untouched());
  ASSERT_TRUE(service_.WaitForPackages(3, 10s));
}

// The reply is delayed by 2.5 s, past the 2 s limit. The request returns 0 first, then the late
// reply is logged but must not be copied into buffers that by then belong to the caller again.
TEST_F(Client, ALateReplyWritesIntoNoBufferOfTheReturnedRequest) {
  service_.QueueAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(0, "installer", "/late.exe", "9"), 2500ms));
  Buffers buffers;
  EXPECT_EQ(Request(&buffers), 0);
  ASSERT_TRUE(log_.WaitFor("Application update exists."));
  EXPECT_TRUE(buffers.Untouched());
}

// A silent service and 100 s limits mean that only the cancel can end the wait within the 30 s
// bound. The canceller waits until the request has reached the service, so the cancel hits a
// waiting request and not an idle client.
TEST_F(Client, CancelEndsAWaitingRequestWithTheLastResult) {
  service_.SetAnswer(kUpdateRequest, ServiceAnswer::Silence());
  UpdateClient patient(1s, 100s, 100s);
  ASSERT_TRUE(patient.Connect("key", "127.0.0.1", service_.port()));
  std::thread canceller([&] {
    service_.WaitForPackages(1, 20s);
    patient.CancelUpdate();
  });
  const auto started = std::chrono::steady_clock::now();
  const std::string request = "r";
  // A null info is accepted here because no reply ever arrives that would be written into it.
  EXPECT_EQ(patient.RequestUpdataInfo(request.data(), request.size(), nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  canceller.join();
}

// CancelFromNowOn ends the waiting request and also every later exchange. The single package the
// service received shows that the later RequestUpdataInfo and DoUpdate sent nothing.
TEST_F(Client, ACancelForGoodEndsTheWaitingExchangeAndEveryLaterOneWithoutTheService) {
  service_.SetAnswer(kUpdateRequest, ServiceAnswer::Silence());
  service_.SetAnswer(kConfirm, ServiceAnswer::Silence());
  UpdateClient patient(1s, 100s, 100s);
  ASSERT_TRUE(patient.Connect("key", "127.0.0.1", service_.port()));
  const std::string request = "r";

  // While a request waits.
  std::thread canceller([&] {
    service_.WaitForPackages(1, 20s);
    patient.CancelFromNowOn();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(patient.RequestUpdataInfo(request.data(), request.size(), nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  canceller.join();

  // Every exchange after it: nothing more reaches the service.
  const auto later = std::chrono::steady_clock::now();
  EXPECT_EQ(patient.RequestUpdataInfo(request.data(), request.size(), nullptr), 0);
  EXPECT_EQ(patient.DoUpdate(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - later, 30s);
  EXPECT_EQ(service_.Received().size(), 1u);
}

// The cancel is made before any exchange, so the first request sends nothing and returns 0 at once
// instead of waiting 100 s.
TEST_F(Client, ACancelForGoodBeforeTheFirstExchangeEndsIt) {
  service_.SetAnswer(kUpdateRequest, ServiceAnswer::Silence());
  UpdateClient patient(1s, 100s, 100s);
  ASSERT_TRUE(patient.Connect("key", "127.0.0.1", service_.port()));
  patient.CancelFromNowOn();
  const std::string request = "r";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(patient.RequestUpdataInfo(request.data(), request.size(), nullptr), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(service_.Received().empty());
}

// A confirmed reply gives 1, a declined one gives 0, and silence gives 0 once the fixture client's
// 2 s confirm wait runs out.
TEST_F(Client, ConfirmationAnswersWithTheServicesWordOrZeroWhenSilent) {
  const struct {
    const char* name;
    ServiceAnswer answer;
    int result;
  } cases[] = {{"confirmed", testsupport::ConfirmReply(testsupport::ConfirmReplyBody(true)), 1},
               {"declined", testsupport::ConfirmReply(testsupport::ConfirmReplyBody(false)), 0},
               {"silent", ServiceAnswer::Silence(), 0}};
  for (const auto& c : cases) {
    service_.QueueAnswer(kConfirm, c.answer);
    EXPECT_EQ(client_.DoUpdate(), c.result) << c.name;
  }
}

TEST(ExportedFunctions, TheLibraryExportsThePlainNamesAndTheManager) {
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency makes dlopen fail here
  // instead of at a later call.
  void* library = dlopen((testsupport::BinaryFolder() + "/LibTavixUpdateManager.so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"TU_Initialize", "TU_UnInitialize", "TU_ContextNew", "TU_ContextNewWithIpPort", "TU_ContextDestroy",
        "TU_UpdateInfoNew", "TU_UpdateInfoDestory", "TU_UpdateInfoSetAppName", "TU_UpdateInfoSetAppKey",
        "TU_UpdateInfoSetVersion", "TU_UpdateInfoSetUpdateType", "TU_UpdateInfoSetPlatform",
        "TU_UpdateInfoSetInstallDirectory", "TU_RequestUpdateInfo", "TU_DoUpdate", "TU_CancelUpdate",
        // TavixUpdateManager::Instance(), ::Destory(), ::Execute()
        "_ZN18TavixUpdateManager8InstanceEv", "_ZN18TavixUpdateManager7DestoryEv",
        "_ZN18TavixUpdateManager7ExecuteEv"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

// Setters, destroyers and TU_DoUpdate return -1 for a null handle or text. TU_CancelUpdate and
// TU_RequestUpdateInfo on a null context return 0, the same as "no update", and leave the caller's
// path and type as they were. TU_UpdateInfoNew works even before TU_Initialize.
TEST(ExportedFunctions, NullHandlesAndNullTextsAreRefused) {
  TU_UpdateInfo info = TU_UpdateInfoNew();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(TU_Initialize(), 0);
  EXPECT_EQ(TU_UpdateInfoSetAppName(nullptr, "a"), -1);
  EXPECT_EQ(TU_UpdateInfoSetAppName(info, nullptr), -1);
  EXPECT_EQ(TU_UpdateInfoSetAppKey(info, nullptr), -1);
  EXPECT_EQ(TU_UpdateInfoSetVersion(nullptr, "1"), -1);
  EXPECT_EQ(TU_UpdateInfoSetPlatform(info, nullptr), -1);
  EXPECT_EQ(TU_UpdateInfoSetInstallDirectory(nullptr, "/"), -1);
  EXPECT_EQ(TU_UpdateInfoSetUpdateType(nullptr, 1), -1);
  EXPECT_EQ(TU_ContextDestroy(nullptr), -1);
  EXPECT_EQ(TU_UpdateInfoDestory(nullptr), -1);
  EXPECT_EQ(TU_DoUpdate(nullptr), -1);
  EXPECT_EQ(TU_CancelUpdate(nullptr), 0);
  char path[260] = "untouched";
  int type = 9;
  EXPECT_EQ(TU_RequestUpdateInfo(nullptr, info, path, &type, nullptr), 0);
  EXPECT_STREQ(path, "untouched");
  EXPECT_EQ(type, 9);
  EXPECT_EQ(TU_UpdateInfoDestory(info), 0);
  EXPECT_EQ(TU_UnInitialize(), 0);
}

// TU_ContextNew takes its port from TAVIX_UPDATE_PORT. A refused connection gives a null context
// within 3 s and the logged failure line.
TEST(ExportedFunctions, AClosedPortGivesNoContextWithinAboutASecond) {
  CapturedLog log;
  const int port = ClosedPort();
  const testsupport::ScopedEnvironment portSetting("TAVIX_UPDATE_PORT", std::to_string(port).c_str());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(TU_ContextNew("key"), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(log.Contains("TU_ContextNew >> Init UpdateClient Failed."));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(TU_ContextNewWithIpPort("key", "127.0.0.1", port), nullptr);
  // Names under .invalid never resolve, so this covers a lookup failure; the next line covers a
  // null address.
  EXPECT_EQ(TU_ContextNewWithIpPort("key", "no-such-host.invalid", port), nullptr);
  EXPECT_EQ(TU_ContextNewWithIpPort("key", nullptr, port), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ExportedFunctions, ContextNewFindsTheServiceOnTheConfiguredPortAndKeepsTheKeyOutOfTheLog) {
  CapturedLog log;
  FakeUpdateService service;
  service.SetAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(0, "installer", "/x/setup.exe")));
  TU_Context context = nullptr;
  {
    // The variable is restored when this block ends, so the context must have read the port at
    // creation.
    const testsupport::ScopedEnvironment portSetting("TAVIX_UPDATE_PORT", std::to_string(service.port()).c_str());
    context = TU_ContextNew("secret-application-key-7d3f");
  }
  ASSERT_NE(context, nullptr);
  TU_UpdateInfo info = TU_UpdateInfoNew();
  TU_UpdateInfoSetAppKey(info, "secret-application-key-7d3f");
  char path[260] = {};
  int type = 0;
  EXPECT_EQ(TU_RequestUpdateInfo(context, info, path, &type, nullptr), 1);
  EXPECT_STREQ(path, "/x/setup.exe");
  EXPECT_EQ(type, 1);
  // On a live context TU_CancelUpdate returns 1, unlike the 0 it returns for a null one.
  EXPECT_EQ(TU_CancelUpdate(context), 1);
  EXPECT_EQ(TU_ContextDestroy(context), 0);
  EXPECT_EQ(TU_UpdateInfoDestory(info), 0);
  EXPECT_FALSE(log.Contains("secret-application-key"));
  // The logged key is masked with asterisks except for its last four characters, and the key's
  // other text never appears in the log.
  EXPECT_TRUE(log.Contains("Update Client Appkey: ***********************7d3f."));
}

}  // namespace
