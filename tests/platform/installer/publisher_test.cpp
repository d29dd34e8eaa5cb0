/*
 * Checks VerifyPublisher, which accepts a file only when the .p7s signature beside it covers its
 * exact bytes, names the expected publisher and chains to a trusted root. It also checks
 * PrivateCopy, which copies a file and its signature into an owner-only folder, and
 * RemoveFinishedCopies, which deletes such folders once nothing runs from or holds them. The
 * Publisher fixture builds a trusted and an untrusted signing authority once per suite and points
 * the certificate variables at the trusted root alone. PrivateCopies redirects TMPDIR to a folder
 * of its own, so the clean-up only ever sees folders the test made.
 */
#include "platform/installer/publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "platform/process/kill_by_name.h"
#include "tests/support/child_process.h"
#include "tests/support/code_signing.h"

namespace {

using namespace std::chrono_literals;
using platform::installer::VerifyPublisher;
namespace stdfs = std::filesystem;
using testsupport::CodeSigner;
using testsupport::CodeSigningAuthority;
using testsupport::TempFolder;

class Publisher : public ::testing::Test {
 protected:
  // Built once for all tests of the suite and freed in TearDownTestSuite; the pointers are static
  // because gtest makes a new fixture object for each test.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    trusted_ = new CodeSigningAuthority(folder_->path(), "Trusted");
    untrusted_ = new CodeSigningAuthority(folder_->path(), "Stranger");
    // The default certificate file becomes the Trusted root and the certificate folder one with no
    // hashed certificates, which leaves that root as the only one trusted.
    setenv("SSL_CERT_FILE", trusted_->rootCertificate().c_str(), 1);
    setenv("SSL_CERT_DIR", folder_->path().c_str(), 1);  // no hashed certificates there
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    delete trusted_;
    delete untrusted_;
    delete folder_;
  }

  void SetUp() override {
    // Every signature check depends on both authorities, so a test stops here if either failed to
    // build.
    ASSERT_TRUE(trusted_->ok());
    ASSERT_TRUE(untrusted_->ok());
  }

  // The content names the file, so every installer's bytes differ and a signature made for one
  // cannot fit another.
  std::string Installer(const std::string& name) {
    const std::string path = files_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << "installer " << name << std::string(5000, 'x');
    return path;
  }

  static TempFolder* folder_;
  static CodeSigningAuthority* trusted_;
  static CodeSigningAuthority* untrusted_;
  // A per-test folder, so each test starts without installers.
  TempFolder files_;
};

TempFolder* Publisher::folder_ = nullptr;
CodeSigningAuthority* Publisher::trusted_ = nullptr;
CodeSigningAuthority* Publisher::untrusted_ = nullptr;

TEST_F(Publisher, AcceptsOnlyTheNamedPublishersCodeSignatureUnderATrustedRoot) {
  const CodeSigner kovalo = trusted_->MakeSigner("Kovalo");
  const CodeSigner other = trusted_->MakeSigner("Other Maker");
  // Same publisher name, but false as the last argument; the installer it signs is refused below.
  const CodeSigner mailOnly = trusted_->MakeSigner("Kovalo", false);
  const CodeSigner impostor = untrusted_->MakeSigner("Kovalo");
  ASSERT_FALSE(kovalo.certificate.empty());
  ASSERT_FALSE(mailOnly.certificate.empty());

  const std::string good = Installer("good.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(kovalo, good));
  std::string reason;
  EXPECT_TRUE(VerifyPublisher(good, "Kovalo", &reason)) << reason;
  // The name must match exactly: a longer name and an empty one both fail.
  EXPECT_FALSE(VerifyPublisher(good, "Kovalo Ltd"));
  EXPECT_FALSE(VerifyPublisher(good, ""));

  const std::string unsigned_ = Installer("unsigned.exe");
  const std::string byOther = Installer("other.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(other, byOther));
  const std::string noCodeUsage = Installer("mail.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(mailOnly, noCodeUsage));
  const std::string untrusted = Installer("untrusted.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(impostor, untrusted));
  const std::string tampered = Installer("tampered.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(kovalo, tampered));
  // One byte appended after signing breaks the match with the signed bytes.
  std::ofstream(tampered, std::ios::app) << "!";
  const std::string garbage = Installer("garbage.exe");
  std::ofstream(garbage + ".p7s") << "not a signature";
  const std::string borrowed = Installer("borrowed.exe");  // another file's signature
  // The good file's signature is copied beside a file with different content.
  std::ifstream goodSignature(good + ".p7s", std::ios::binary);
  std::ofstream(borrowed + ".p7s", std::ios::binary) << goodSignature.rdbuf();

  // Each of these must fail with a reason, including a missing file and a folder.
  for (const std::string& path : {unsigned_, byOther, noCodeUsage, untrusted, tampered, garbage,
                                  borrowed, files_.path() + "/missing.exe", files_.path()}) {
    // Cleared each time so that a reason left by the previous path cannot satisfy the check.
    reason.clear();
    EXPECT_FALSE(VerifyPublisher(path, "Kovalo", &reason)) << path;
    EXPECT_FALSE(reason.empty()) << path;
  }
}

TEST_F(Publisher, TheSimulationAnswersFromItsTable) {
  const std::string good = Installer("good.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(trusted_->MakeSigner("Kovalo"), good));
  // In sim mode the table decides: the Windows path passes for the name registered with it, while
  // the really signed file is refused.
  setenv("TAVIX_PLATFORM", "sim", 1);
  platform::installer::SetSimulatedPublisher("C:\\setup.exe", "Kovalo");
  EXPECT_TRUE(VerifyPublisher("C:\\setup.exe", "Kovalo"));
  EXPECT_FALSE(VerifyPublisher("C:\\setup.exe", "Other Maker"));
  EXPECT_FALSE(VerifyPublisher(good, "Kovalo"));
  unsetenv("TAVIX_PLATFORM");
  // After leaving sim mode and clearing the table, the real check accepts the signed file again.
  platform::installer::ClearSimulatedPublishers();
  EXPECT_TRUE(VerifyPublisher(good, "Kovalo"));
}

TEST_F(Publisher, APrivateCopyHoldsTheCheckedBytesWhereOnlyThisUserCanWrite) {
  const std::string original = Installer("setup.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(trusted_->MakeSigner("Kovalo"), original));
  // The original is opened to everyone, so the copy's owner-only mode cannot have come from the
  // original's bits.
  stdfs::permissions(original, stdfs::perms::owner_all | stdfs::perms::group_all | stdfs::perms::others_all);

  std::string reason;
  // The copy is made at construction; on failure path() is empty and reason says why.
  platform::installer::PrivateCopy privateCopy(original, &reason);
  const std::string copy = privateCopy.path();
  ASSERT_FALSE(copy.empty()) << reason;
  EXPECT_NE(copy, original);
  // Only the folder differs; the file keeps its name.
  EXPECT_EQ(stdfs::path(copy).filename(), "setup.exe");
  EXPECT_EQ(testsupport::ReadFile(copy), testsupport::ReadFile(original));
  struct stat folder {}, file {};
  ASSERT_EQ(stat(stdfs::path(copy).parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(copy.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0700u) << "the owner's bits only";
  // The signature comes along with the copy, so the copy verifies on its own.
  EXPECT_TRUE(VerifyPublisher(copy, "Kovalo"));

  // Whatever happens to the download afterwards, the copy is what was checked.
  std::ofstream(original, std::ios::app) << "swapped";
  // Appending to the original changes only the original: the copy still verifies and the original
  // no longer does.
  EXPECT_TRUE(VerifyPublisher(copy, "Kovalo"));
  EXPECT_FALSE(VerifyPublisher(original, "Kovalo"));

  // A missing source gives an empty path and a reason.
  EXPECT_TRUE(platform::installer::PrivateCopy(files_.path() + "/missing.exe", &reason).path().empty());
  EXPECT_FALSE(reason.empty());
}

// The private copies' folders, in a temporary folder of the test's own.
class PrivateCopies : public ::testing::Test {
 protected:
  // The previous TMPDIR is saved so TearDown can restore it, or unset it if there was none;
  // meanwhile copies land in temporary_.
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("TMPDIR", temporary_.path().c_str(), 1);
    std::ofstream(files_.path() + "/setup.exe") << "installer";
  }
  void TearDown() override {
    if (previous_) setenv("TMPDIR", previous_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::string Original() const { return files_.path() + "/setup.exe"; }
  // A folder as a copy leaves it, with mode and an installer in it.
  std::string Folder(const std::string& name, stdfs::perms mode = stdfs::perms::owner_all) const {
    const std::string folder = temporary_.path() + "/" + name;
    stdfs::create_directory(folder);
    std::ofstream(folder + "/setup.exe") << "installer";
    std::ofstream(folder + "/setup.exe.p7s") << "signature";
    // The mode is applied after the files are written, so a mode that denies writing still leaves
    // a filled folder.
    stdfs::permissions(folder, mode);
    return folder;
  }
  // Sorted names in temporary_, to compare with a sorted expected list.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(temporary_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // elsewhere_ holds targets outside temporary_, for links that the clean-up must not follow.
  TempFolder temporary_, files_, elsewhere_;
  std::optional<std::string> previous_;
};

TEST_F(PrivateCopies, AFolderGoesWithItsCopyUnlessTheCopyWasKept) {
  {
    // A copy that is not kept takes its folder with it when it goes out of scope; the folder name
    // starts with the fixed prefix.
    platform::installer::PrivateCopy failed(Original());
    ASSERT_FALSE(failed.path().empty());
    EXPECT_EQ(stdfs::path(failed.path()).parent_path().filename().string().rfind("tavix-installer-", 0), 0u);
  }
  EXPECT_TRUE(Entries().empty());
  std::string started;
  {
    platform::installer::PrivateCopy copy(Original());
    // Keep makes the folder outlive the object.
    copy.Keep();
    started = copy.path();
  }
  EXPECT_TRUE(stdfs::is_regular_file(started));
  // Nothing runs it and nothing holds it: the next clean-up takes it.
  EXPECT_EQ(platform::installer::RemoveFinishedCopies(), 1);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(PrivateCopies, TheCleanUpTakesOnlyFinishedFoldersOfItsOwn) {
  // A finished folder holds links to a file and to a folder outside temporary_; removing the
  // folder must delete the links, not their targets.
  const std::string outside = elsewhere_.path() + "/precious";
  std::ofstream(outside) << "keep me";
  const std::string finished = Folder("tavix-installer-Fin1sh");
  stdfs::create_symlink(outside, finished + "/link");
  stdfs::create_symlink(elsewhere_.path(), finished + "/folder-link");

  // An installer that still runs from its folder.
  const std::string running = Folder("tavix-installer-Runn1n");
  // A copy of sleep runs from inside the folder, so FindProcessesRunningFrom finds a process there
  // and the folder must stay.
  stdfs::copy_file("/bin/sleep", running + "/sleeper");
  stdfs::permissions(running + "/sleeper", stdfs::perms::owner_all);
  testsupport::ChildProcess installer(running + "/sleeper", {"30"});
  // Waits up to 5 s until the child shows as running from that folder, so the clean-up cannot run
  // before it starts.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !platform::process::FindProcessesRunningFrom(running).empty(); }, 5s));

  platform::installer::PrivateCopy live(Original());  // another run, between its check and its start
  ASSERT_FALSE(live.path().empty());
  // Its folder name is added to the folders expected to stay.
  const std::string liveFolder = stdfs::path(live.path()).parent_path().filename();

  const std::string theirs = Folder("tavix-installer-Othr00");
  // Expected to stay: the running and live folders, one with mode 0755 instead of owner-only, a
  // symlink and a plain file named like copies, and a name one character longer than the others.
  std::vector<std::string> kept = {"tavix-installer-Runn1n", liveFolder, "tavix-installer-Open00",
                                   "tavix-installer-Link00", "tavix-installer-File00", "tavix-installer-Long000"};
  Folder("tavix-installer-Open00", stdfs::perms(0755));
  stdfs::create_directory_symlink(Folder("not-a-copy"), temporary_.path() + "/tavix-installer-Link00");
  std::ofstream(temporary_.path() + "/tavix-installer-File00") << "a file";
  Folder("tavix-installer-Long000");
  // The link's target is not a copy's folder and must stay as well.
  kept.push_back("not-a-copy");
  if (getuid() == 0) {
    // Run as root, the folder is given to a different owner and must be left alone.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    kept.push_back("tavix-installer-Othr00");
  } else {
    stdfs::remove_all(theirs);  // only root can give a folder away
  }
  std::sort(kept.begin(), kept.end());

  // Only the finished folder is removed.
  EXPECT_EQ(platform::installer::RemoveFinishedCopies(), 1);
  EXPECT_EQ(Entries(), kept);
  // The file behind the link is untouched, so the links were not followed.
  EXPECT_EQ(testsupport::ReadFile(outside), "keep me");
  EXPECT_TRUE(stdfs::is_regular_file(running + "/sleeper"));
  EXPECT_TRUE(stdfs::is_regular_file(temporary_.path() + "/not-a-copy/setup.exe"));
  EXPECT_TRUE(stdfs::is_regular_file(live.path()));

  // Once the installer has ended, its folder goes too.
  installer.Signal(SIGKILL);
  // The wait confirms the child has ended before the next clean-up, which then removes the running
  // folder too.
  ASSERT_TRUE(installer.WaitFor(5s).has_value());
  EXPECT_EQ(platform::installer::RemoveFinishedCopies(), 1);
  EXPECT_FALSE(stdfs::exists(running));
}

}  // namespace
