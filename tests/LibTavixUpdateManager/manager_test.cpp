#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ServerClient.pb.h"
#include "platform/process/kill_by_name.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/LibTavixUpdateManager/update_test_support.h"
#include "tests/support/code_signing.h"
#include "tests/support/fake_update_service.h"
#include "tests/support/machine_folders.h"

namespace {

using namespace std::chrono_literals;
using namespace updatetest;
using testsupport::BinaryFolder;
using testsupport::FakeUpdateService;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::UpdateReply;
using testsupport::UpdateReplyBody;
namespace stdfs = std::filesystem;

// The registry subkey that the INI names with REG_SUBKEY_WIN64, where InstallVersion writes the
// installed version and key.
constexpr char kSubKey[] = "SOFTWARE\\Kovalo\\TavixRecorder";
constexpr char kStandInVersion[] = "1.2.3.4";

// The manager in a host program of its own, copied into a temporary folder
// beside its own INI, with its own %APPDATA%, %ALLUSERSPROFILE% and registry.
class Manager : public ::testing::Test {
 protected:
  // The host is copied so that it finds the INI written into root_/host beside it. LD_LIBRARY_PATH
  // lets the copy load the library from the build folder, and TMPDIR sends its installer copies to
  // Temporary().
  void SetUp() override {
    root_ = settings_.root();
    host_ = root_ + "/host/update_manager_host";
    stdfs::create_directories(root_ + "/host");
    stdfs::create_directories(settings_.appData());
    stdfs::create_directories(settings_.allUsers());
    stdfs::copy_file(BinaryFolder() + "/update_manager_host", host_);
    environment_.Set("LD_LIBRARY_PATH", BinaryFolder());
    environment_.Set("TAVIX_UPDATE_PORT", std::to_string(service_.port()));
    environment_.Set("TAVIX_STAND_IN_REPORT", root_ + "/stand-in-report");
    stdfs::create_directories(Temporary());
    environment_.Set("TMPDIR", Temporary());
    previous_ = stdfs::current_path();
    // With the working directory at root_, a relative path such as "relative/setup.exe" names a
    // real file, so the relative-path rows show that such paths are refused even though they
    // resolve.
    stdfs::current_path(root_);
  }
  // The environment variables are put back by environment_'s destructor; only the working
  // directory needs restoring here.
  void TearDown() override { stdfs::current_path(previous_); }

  // Each call replaces the whole INI, so earlier settings do not carry over between calls.
  void WriteConfig(const std::string& lines) {
    std::ofstream(root_ + "/host/TavixUpdateConfig.ini") << "[TavixUpdateConfig]\n" << lines;
  }
  // Writes the INI that names kSubKey, then sets the installed version and the registered key
  // under that subkey.
  void InstallVersion(const std::string& version) {
    WriteConfig(std::string("REG_SUBKEY_WIN64=") + kSubKey + "\n");
    ASSERT_TRUE(platform::registry::SetString(platform::registry::Root::LocalMachine, kSubKey, "version", version));
    ASSERT_TRUE(platform::registry::SetString(platform::registry::Root::LocalMachine, kSubKey, "appkey",
                                              "registered-key-0001"));
  }
  // The host's temporary folder, where the installer copies go.
  std::string Temporary() const { return root_ + "/tmp"; }
  // Returns the names directly in the temporary folder. Installer copies go into subfolders there,
  // so an empty result means no copy or copy folder was left.
  std::vector<std::string> TemporaryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(Temporary())) names.push_back(entry.path().filename());
    return names;
  }
  // The manager remembers the downloaded installer's path in this file under the host's
  // application-data folder.
  std::string InfoFile() const { return root_ + "/appdata/update_manager_host/TavixUpdateInfo.txt"; }
  void RememberInstaller(const std::string& path) {
    stdfs::create_directories(root_ + "/appdata/update_manager_host");
    std::ofstream(InfoFile()) << path;
  }
  // A copy of the stand-in installer (version 1.2.3.4) in folder.
  std::string PlaceInstaller(const std::string& folder, const std::string& name = "setup.exe") {
    stdfs::create_directories(folder);
    const std::string path = folder + "/" + name;
    stdfs::copy_file(BinaryFolder() + "/update_stand_in_installer", path, stdfs::copy_options::overwrite_existing);
    return path;
  }
  // EXPECT rather than ASSERT, so that the caller still gets the output to report when the host
  // failed to start.
  platform::process::RunResult Host(const std::vector<std::string>& calls) {
    auto result = platform::process::Run(host_, calls, 120s);
    EXPECT_TRUE(result.started);
    return result;
  }
  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  testsupport::SettingsFolders settings_;
  std::string root_, host_;
  stdfs::path previous_;
  FakeUpdateService service_;
  // The test's own variables, the SSL ones and a drive included: put back after each test.
  testsupport::ScopedEnvironment environment_;
};

TEST_F(Manager, WithoutConfigurationTheRequestCarriesTheDefaults) {
  service_.SetAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(2, "", "")));
  const auto run = Host({"onestep"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(service_.WaitForPackages(1, 10s));
  tavixupdate::server::app::RequestMessage request;
  ASSERT_TRUE(request.ParsePartialFromString(service_.Received()[0].body));
  EXPECT_EQ(request.appkey(), std::string(40, '0'));
  EXPECT_EQ(request.version(), "0.0.0.0");
  EXPECT_EQ(request.platform(), "Windows");
  EXPECT_EQ(request.updatetype(), 1);
  EXPECT_FALSE(request.has_appname());
  EXPECT_TRUE(stdfs::is_directory(root_ + "/appdata/update_manager_host"));
  EXPECT_EQ(request.installdir(), root_ + "/appdata/update_manager_host");
}

// An empty OWN_APPKEY falls back to the registry key, while a set one replaces it, and the host's
// output never shows the key.
TEST_F(Manager, TheConfiguredKeyWinsAndAnEmptyOneFallsBackToTheRegistry) {
  InstallVersion("1.0.0.0");
  service_.SetAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(2, "", "")));
  WriteConfig(std::string("REG_SUBKEY_WIN64=") + kSubKey + "\nOWN_APPKEY=\n");
  Host({"onestep"});
  WriteConfig(std::string("REG_SUBKEY_WIN64=") + kSubKey + "\nOWN_APPKEY=own-key-1234\n");
  const auto run = Host({"onestep"});
  ASSERT_TRUE(service_.WaitForPackages(2, 10s));
  tavixupdate::server::app::RequestMessage first, second;
  first.ParsePartialFromString(service_.Received()[0].body);
  second.ParsePartialFromString(service_.Received()[1].body);
  EXPECT_EQ(first.appkey(), "registered-key-0001");
  EXPECT_EQ(first.version(), "1.0.0.0");
  EXPECT_EQ(second.appkey(), "own-key-1234");
  EXPECT_EQ(run.output.find("own-key-1234"), std::string::npos);  // keys stay out of the log
}

// Each row runs onestep twice in one host. The expected lines must appear in order, each searched
// from the end of the previous match, but not next to each other. When the installer is ready, one
// request is sent and the second call only checks that the file exists. A delta or no update
// leaves the info file empty, and each call asks again. A remembered installer that has gone sends
// the next call back to asking.
TEST_F(Manager, OneStepWalksFromTheStateReached) {
  InstallVersion("1.0.0.0");
  const std::string installer = PlaceInstaller(root_ + "/downloads");
  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> expected;  // log lines, in order
    std::string remembered;             // the info file afterwards
    int requests;
  } rows[] = {
      {"installer ready", UpdateReplyBody(0, "installer", installer),
       {"case UNKNOWN_STATUS", "case QUERY_UPDATE_REQUIREMENT_STATUS", " need update",
        "case QUERY_DOWNLOAD_PROGRESS_STATUS", "case COMPLETE_DOWNLOAD_STATUS", "break COMPLETE_DOWNLOAD_STATUS",
        "break QUERY_DOWNLOAD_PROGRESS_STATUS", "break QUERY_UPDATE_REQUIREMENT_STATUS", "break UNKNOWN_STATUS",
        // the second call: only the existence check
        "case COMPLETE_DOWNLOAD_STATUS", "break COMPLETE_DOWNLOAD_STATUS"},
       installer, 1},
      {"delta", UpdateReplyBody(0, "delta", installer),
       {"case QUERY_DOWNLOAD_PROGRESS_STATUS", "break QUERY_DOWNLOAD_PROGRESS_STATUS",
        "case QUERY_DOWNLOAD_PROGRESS_STATUS", "break QUERY_DOWNLOAD_PROGRESS_STATUS"},
       "", 2},
      {"no update", UpdateReplyBody(2, "", ""),
       {"case QUERY_DOWNLOAD_PROGRESS_STATUS", "case QUERY_DOWNLOAD_PROGRESS_STATUS"}, "", 2},
      {"installer gone", UpdateReplyBody(0, "installer", root_ + "/downloads/missing.exe"),
       {"case COMPLETE_DOWNLOAD_STATUS", "!ExistUpdatePackage() = true", "break COMPLETE_DOWNLOAD_STATUS",
        "case QUERY_DOWNLOAD_PROGRESS_STATUS"},
       root_ + "/downloads/missing.exe", 2},
  };
  std::size_t packages = 0;
  for (const auto& row : rows) {
    // Emptying the info file before each row makes every row start from the same state.
    std::ofstream(InfoFile(), std::ios::trunc).close();
    service_.SetAnswer(kUpdateRequest, UpdateReply(row.reply));
    const auto run = Host({"onestep", "onestep"});
    std::size_t at = 0;
    for (const auto& line : row.expected) {
      at = run.output.find(line, at);
      ASSERT_NE(at, std::string::npos) << row.name << ": " << line << "\n" << run.output;
      at += line.size();
    }
    EXPECT_EQ(ReadFile(InfoFile()), row.remembered) << row.name;
    // Request counts add up over the rows because the service keeps every package it received.
    packages += row.requests;
    EXPECT_TRUE(service_.WaitForPackages(packages, 10s)) << row.name;
    EXPECT_EQ(service_.Received().size(), packages) << row.name;
  }
}

// Only the first line of the info file names the installer. A CRLF break or a NUL ends it, an
// empty first line finds nothing, and a name longer than 259 bytes is cut and no longer names the
// file. Text after the cut is never printed.
TEST_F(Manager, TheInstallerIsNamedByTheFirstLineOfTheInfoFile) {
  InstallVersion("1.0.0.0");
  const std::string installer = PlaceInstaller(root_ + "/downloads");
  const struct {
    const char* name;
    std::string content;
    bool found;
  } rows[] = {
      {"one line", installer, true},
      {"two lines", installer + "\r\n" + root_ + "/elsewhere.exe", true},
      {"text after a NUL", installer + std::string("\0tail", 5), true},
      {"an empty first line", "\n" + installer, false},
      {"cut to 259 bytes", root_ + "/" + std::string(300, 'd'), false},
  };
  // Creates the application-data folder so that the rows can write the info file directly.
  RememberInstaller("");
  for (const auto& row : rows) {
    std::ofstream(InfoFile(), std::ios::binary | std::ios::trunc) << row.content;
    const auto run = Host({"query"});
    EXPECT_NE(run.output.find(row.found ? "query=1" : "query=0"), std::string::npos) << row.name << "\n" << run.output;
    EXPECT_EQ(run.output.find("tail"), std::string::npos) << row.name << "\n" << run.output;
  }
}

// With the port closed, no context is created, yet the host still exits with 0 and the later steps
// report 0 without waiting.
TEST_F(Manager, WithoutAServiceItStaysAskingAndReportsNoUpdate) {
  InstallVersion("1.0.0.0");
  environment_.Set("TAVIX_UPDATE_PORT", std::to_string(ClosedPort()));
  const auto run = Host({"onestep", "prepared", "confirm"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("TU_ContextNew >> Init UpdateClient Failed."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("prepared=0"), std::string::npos);
  EXPECT_NE(run.output.find("confirm=0"), std::string::npos);
}

TEST_F(Manager, AfterACancelNothingWaitsForTheService) {
  InstallVersion("1.0.0.0");
  service_.SetAnswer(kUpdateRequest, testsupport::ServiceAnswer::Silence());
  service_.SetAnswer(kConfirm, testsupport::ServiceAnswer::Silence());
  // Each of the three would wait 100 s for a silent service.
  const auto run = platform::process::Run(host_, {"cancel", "onestep", "prepared", "confirm"}, 60s);
  ASSERT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut) << run.output;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("prepared=0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("confirm=0"), std::string::npos) << run.output;
  EXPECT_TRUE(service_.Received().empty());
}

// When the installed version matches the installer's, the manager reports no update needed, clears
// the info file and deletes the installer and its .p7s. It removes the folder only if nothing else
// is left in it. A symlinked installer or folder, a drive-root path mapped by TAVIX_DRIVE_X, and a
// relative path each leave every file in place.
TEST_F(Manager, AnInstallerOfTheInstalledVersionIsDeletedWithItsSignatureAndNothingElse) {
  InstallVersion(kStandInVersion);
  service_.SetAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(2, "", "")));
  environment_.Set("TAVIX_DRIVE_X", root_ + "/drive");
  const std::string elsewhere = PlaceInstaller(root_ + "/elsewhere", "target.exe");
  stdfs::create_directories(root_ + "/links");
  stdfs::create_symlink(elsewhere, root_ + "/links/setup.exe");
  stdfs::create_directory_symlink(root_ + "/elsewhere", root_ + "/linked-folder");

  struct Row {
    const char* name;
    std::string remembered;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  std::vector<Row> rows;
  {
    const std::string installer = PlaceInstaller(root_ + "/shared");
    std::ofstream(installer + ".p7s") << "sig";
    std::ofstream(root_ + "/shared/notes.txt") << "mine";
    rows.push_back({"folder with other files", installer, {installer, installer + ".p7s"},
                    {root_ + "/shared/notes.txt"}});
  }
  {
    const std::string installer = PlaceInstaller(root_ + "/alone");
    std::ofstream(installer + ".p7s") << "sig";
    rows.push_back({"installer alone", installer, {installer, installer + ".p7s", root_ + "/alone"}, {}});
  }
  rows.push_back({"symlinked installer", root_ + "/links/setup.exe", {}, {elsewhere, root_ + "/links/setup.exe"}});
  rows.push_back({"symlinked folder", root_ + "/linked-folder/target.exe", {}, {elsewhere}});
  {
    const std::string installer = PlaceInstaller(root_ + "/drive");
    rows.push_back({"volume root", "X:\\setup.exe", {}, {installer}});
  }
  {
    const std::string installer = PlaceInstaller(root_ + "/relative");
    rows.push_back({"relative path", "relative/setup.exe", {}, {installer}});
  }
  for (const auto& row : rows) {
    RememberInstaller(row.remembered);
    const auto run = Host({"onestep"});
    EXPECT_NE(run.output.find("don't need update"), std::string::npos) << row.name << "\n" << run.output;
    // symlink_status makes a link count as existing even when its target is gone, so a removed
    // link is not mistaken for a kept one.
    for (const auto& path : row.gone) EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(path))) << row.name << ": " << path;
    for (const auto& path : row.kept) EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(path))) << row.name << ": " << path;
    EXPECT_EQ(ReadFile(InfoFile()), "") << row.name;
  }
}

class Execute : public Manager {
 protected:
  // The authorities and signers are created once per suite and shared by every test. They are held
  // through raw pointers so they outlive each test and are freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    keys_ = new TempFolder;
    trusted_ = new testsupport::CodeSigningAuthority(keys_->path(), "Trusted");
    stranger_ = new testsupport::CodeSigningAuthority(keys_->path(), "Stranger");
    kovalo_ = trusted_->MakeSigner("Kovalo");
    other_ = trusted_->MakeSigner("Other Maker");
    impostor_ = stranger_->MakeSigner("Kovalo");
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete stranger_;
    delete keys_;
  }
  void SetUp() override {
    Manager::SetUp();
    ASSERT_TRUE(trusted_->ok() && stranger_->ok());
    ASSERT_FALSE(kovalo_.certificate.empty());
    // Certificate checks then trust only the trusted authority's root, so a chain from the
    // stranger authority does not verify even under the accepted publisher name.
    environment_.Set("SSL_CERT_FILE", trusted_->rootCertificate());
    environment_.Set("SSL_CERT_DIR", keys_->path());
    InstallVersion("1.0.0.0");
  }
  std::string Report() const { return root_ + "/stand-in-report"; }

  static TempFolder* keys_;
  static testsupport::CodeSigningAuthority* trusted_;
  static testsupport::CodeSigningAuthority* stranger_;
  static testsupport::CodeSigner kovalo_, other_, impostor_;
};

TempFolder* Execute::keys_ = nullptr;
testsupport::CodeSigningAuthority* Execute::trusted_ = nullptr;
testsupport::CodeSigningAuthority* Execute::stranger_ = nullptr;
testsupport::CodeSigner Execute::kovalo_, Execute::other_, Execute::impostor_;

// A signed installer of another version is started, and the host exits with 0 before printing any
// execute result. The report shows it was started with /S, from a private copy in an owner-only
// subfolder of the temporary folder. Once that copy's process has ended, the next host run removes
// it.
TEST_F(Execute, ASignedInstallerStartsSilentlyAndTheHostEnds) {
  const std::string installer = PlaceInstaller(root_ + "/dl");
  ASSERT_TRUE(testsupport::CodeSigningAuthority::Sign(kovalo_, installer));
  RememberInstaller(installer);
  const auto run = Host({"execute", "query"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("execute="), std::string::npos) << run.output;  // it did not return
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stdfs::exists(Report()); }, 20s));
  EXPECT_EQ(ReadFile(Report()), "started /S\n");
  // The program that ran is the checked private copy, not the downloaded file.
  const stdfs::path started = ReadFile(Report() + ".program");
  EXPECT_NE(started, stdfs::path(installer));
  EXPECT_EQ(started.filename(), "setup.exe");
  EXPECT_EQ(stdfs::status(started.parent_path()).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  EXPECT_EQ(started.parent_path(), stdfs::path(Temporary()) / started.parent_path().filename());
  // The installer has ended: the next run of the host removes its copy.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return platform::process::FindProcessesRunningFrom(started.parent_path()).empty(); }, 20s));
  const auto next = Host({"query"});
  EXPECT_NE(next.output.find("Removed 1 installer copies of earlier runs."), std::string::npos) << next.output;
  EXPECT_TRUE(TemporaryEntries().empty());
}

TEST_F(Execute, NothingStartsUnlessTheRightPublisherSignedAnotherVersion) {
  struct Row {
    const char* name;
    std::string remembered;
    // The default empty reason is found in any output, so rows without a reason check only the
    // result.
    std::string logged = "";  // why nothing started, when it got that far
  };
  std::vector<Row> rows;
  auto signedBy = [&](const std::string& folder, const testsupport::CodeSigner* signer) {
    const std::string path = PlaceInstaller(root_ + "/" + folder);
    if (signer) {
      EXPECT_TRUE(testsupport::CodeSigningAuthority::Sign(*signer, path));
    }
    return path;
  };
  const std::string notVerified = "Execute: the installer's signature does not verify";
  rows.push_back({"unsigned", signedBy("unsigned", nullptr), notVerified});
  rows.push_back({"another publisher", signedBy("other", &other_)});
  rows.push_back({"untrusted root", signedBy("stranger", &impostor_)});
  // Appending bytes after signing makes the signature stop verifying.
  const std::string tampered = signedBy("tampered", &kovalo_);
  std::ofstream(tampered, std::ios::app) << "tail";
  rows.push_back({"tampered", tampered, notVerified});
  const std::string plain = signedBy("plain", nullptr);
  // The file is replaced with text and signed again, so it passes the signature check but cannot
  // start.
  stdfs::remove(plain);
  std::ofstream(plain) << "not a program";
  ASSERT_TRUE(testsupport::CodeSigningAuthority::Sign(kovalo_, plain));
  rows.push_back({"not executable", plain, "Execute: the installer did not start"});
  rows.push_back({"missing", root_ + "/nowhere/setup.exe"});
  // A correctly signed installer really exists at this relative path from the working directory,
  // so the refusal comes from the path being relative.
  const std::string relative = signedBy("relative", &kovalo_);
  rows.push_back({"relative", "relative/setup.exe"});
  for (const auto& row : rows) {
    RememberInstaller(row.remembered);
    const auto run = Host({"execute"});
    EXPECT_EQ(run.exitCode, 0) << row.name;
    EXPECT_NE(run.output.find("execute=0"), std::string::npos) << row.name << "\n" << run.output;
    EXPECT_FALSE(stdfs::exists(Report())) << row.name;
    EXPECT_NE(run.output.find(row.logged), std::string::npos) << row.name << "\n" << run.output;
    // A copy that failed its check or its start is gone with its folder.
    EXPECT_TRUE(TemporaryEntries().empty()) << row.name;
  }

  // The same version as the installed one.
  const std::string same = signedBy("same", &kovalo_);
  // A correctly signed installer whose version equals the installed one is not started either.
  InstallVersion(kStandInVersion);
  RememberInstaller(same);
  const auto run = Host({"execute"});
  EXPECT_NE(run.output.find("execute=0"), std::string::npos) << run.output;
  EXPECT_FALSE(stdfs::exists(Report()));
}

// Three starts with the same unsigned offer each refuse it and leave no copy behind, while the
// downloaded file itself stays.
TEST_F(Execute, AnUnsignedUpdateOfferedAtEveryStartLeavesNoCopies) {
  const std::string offered = PlaceInstaller(root_ + "/offered");
  service_.SetAnswer(kUpdateRequest, UpdateReply(UpdateReplyBody(0, "installer", offered)));
  for (int start = 0; start < 3; ++start) {
    const auto run = Host({"onestep", "execute"});
    EXPECT_NE(run.output.find("execute=0"), std::string::npos) << run.output;
  }
  EXPECT_TRUE(TemporaryEntries().empty());
  EXPECT_TRUE(stdfs::is_regular_file(offered));
}

// The PUBLISHER setting replaces the accepted publisher name, so an installer from this other
// signer under the trusted root starts.
TEST_F(Execute, ThePublisherIsASetting) {
  const std::string installer = PlaceInstaller(root_ + "/dl");
  ASSERT_TRUE(testsupport::CodeSigningAuthority::Sign(other_, installer));
  RememberInstaller(installer);
  WriteConfig(std::string("REG_SUBKEY_WIN64=") + kSubKey + "\nPUBLISHER=Other Maker\n");
  const auto run = Host({"execute"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stdfs::exists(Report()); }, 20s)) << run.output;
}

}  // namespace
