#include "platform/installer/publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/child_process.h"
#include "tests/support/code_signing.h"

namespace {

using platform::installer::VerifyPublisher;
using testsupport::CodeSigner;
using testsupport::CodeSigningAuthority;
using testsupport::TempFolder;

class Publisher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    trusted_ = new CodeSigningAuthority(folder_->path(), "Trusted");
    untrusted_ = new CodeSigningAuthority(folder_->path(), "Stranger");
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
    ASSERT_TRUE(trusted_->ok());
    ASSERT_TRUE(untrusted_->ok());
  }

  std::string Installer(const std::string& name) {
    const std::string path = files_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << "installer " << name << std::string(5000, 'x');
    return path;
  }

  static TempFolder* folder_;
  static CodeSigningAuthority* trusted_;
  static CodeSigningAuthority* untrusted_;
  TempFolder files_;
};

TempFolder* Publisher::folder_ = nullptr;
CodeSigningAuthority* Publisher::trusted_ = nullptr;
CodeSigningAuthority* Publisher::untrusted_ = nullptr;

TEST_F(Publisher, AcceptsOnlyTheNamedPublishersCodeSignatureUnderATrustedRoot) {
  const CodeSigner kovalo = trusted_->MakeSigner("Kovalo");
  const CodeSigner other = trusted_->MakeSigner("Other Maker");
  const CodeSigner mailOnly = trusted_->MakeSigner("Kovalo", false);
  const CodeSigner impostor = untrusted_->MakeSigner("Kovalo");
  ASSERT_FALSE(kovalo.certificate.empty());
  ASSERT_FALSE(mailOnly.certificate.empty());

  const std::string good = Installer("good.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(kovalo, good));
  std::string reason;
  EXPECT_TRUE(VerifyPublisher(good, "Kovalo", &reason)) << reason;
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
  std::ofstream(tampered, std::ios::app) << "!";
  const std::string garbage = Installer("garbage.exe");
  std::ofstream(garbage + ".p7s") << "not a signature";
  const std::string borrowed = Installer("borrowed.exe");  // another file's signature
  std::ifstream goodSignature(good + ".p7s", std::ios::binary);
  std::ofstream(borrowed + ".p7s", std::ios::binary) << goodSignature.rdbuf();

  for (const std::string& path : {unsigned_, byOther, noCodeUsage, untrusted, tampered, garbage,
                                  borrowed, files_.path() + "/missing.exe", files_.path()}) {
    reason.clear();
    EXPECT_FALSE(VerifyPublisher(path, "Kovalo", &reason)) << path;
    EXPECT_FALSE(reason.empty()) << path;
  }
}

TEST_F(Publisher, TheSimulationAnswersFromItsTable) {
  const std::string good = Installer("good.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(trusted_->MakeSigner("Kovalo"), good));
  setenv("TAVIX_PLATFORM", "sim", 1);
  platform::installer::SetSimulatedPublisher("C:\\setup.exe", "Kovalo");
  EXPECT_TRUE(VerifyPublisher("C:\\setup.exe", "Kovalo"));
  EXPECT_FALSE(VerifyPublisher("C:\\setup.exe", "Other Maker"));
  EXPECT_FALSE(VerifyPublisher(good, "Kovalo"));
  unsetenv("TAVIX_PLATFORM");
  platform::installer::ClearSimulatedPublishers();
  EXPECT_TRUE(VerifyPublisher(good, "Kovalo"));
}

TEST_F(Publisher, APrivateCopyHoldsTheCheckedBytesWhereOnlyThisUserCanWrite) {
  namespace stdfs = std::filesystem;
  const std::string original = Installer("setup.exe");
  ASSERT_TRUE(CodeSigningAuthority::Sign(trusted_->MakeSigner("Kovalo"), original));
  stdfs::permissions(original, stdfs::perms::owner_all | stdfs::perms::group_all | stdfs::perms::others_all);

  std::string reason;
  const std::string copy = platform::installer::CopyToPrivateFolder(original, &reason);
  ASSERT_FALSE(copy.empty()) << reason;
  EXPECT_NE(copy, original);
  EXPECT_EQ(stdfs::path(copy).filename(), "setup.exe");
  EXPECT_EQ(testsupport::ReadFile(copy), testsupport::ReadFile(original));
  struct stat folder {}, file {};
  ASSERT_EQ(stat(stdfs::path(copy).parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(copy.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0700u) << "the owner's bits only";
  EXPECT_TRUE(VerifyPublisher(copy, "Kovalo"));

  // Whatever happens to the download afterwards, the copy is what was checked.
  std::ofstream(original, std::ios::app) << "swapped";
  EXPECT_TRUE(VerifyPublisher(copy, "Kovalo"));
  EXPECT_FALSE(VerifyPublisher(original, "Kovalo"));
  stdfs::remove_all(stdfs::path(copy).parent_path());

  EXPECT_TRUE(platform::installer::CopyToPrivateFolder(files_.path() + "/missing.exe", &reason).empty());
  EXPECT_FALSE(reason.empty());
}

}  // namespace
