/*
 * Every key, certificate and signature comes from running /usr/bin/openssl as a child, waiting at
 * most 60 s. The constructor makes the root's P-256 key and a self-signed CA certificate valid two
 * days. MakeSigner makes a new key and a request, then has the root issue a leaf certificate whose
 * extensions come from a file written beside it. Sign writes a detached CMS signature in DER.
 * MakeSigner uses the root's files, so when they were not made its issuing step fails and it
 * returns an empty CodeSigner.
 */
#include "tests/support/code_signing.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

bool RunOpenssl(const std::vector<std::string>& arguments) {
  ChildProcess openssl("/usr/bin/openssl", arguments);
  // A run that times out gives nullopt, which does not equal 0, so it counts as failure.
  return openssl.started() && openssl.WaitFor(std::chrono::seconds(60)) == 0;
}

std::vector<std::string> NewKeyArguments(const std::string& keyFile) {
  // -nodes leaves the key unencrypted, so later commands need no pass phrase.
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile};
}

}  // namespace

CodeSigningAuthority::CodeSigningAuthority(const std::string& folder, const std::string& name)
    : folder_(folder), name_(name), root_(folder + "/" + name + ".pem"),
      rootKey_(folder + "/" + name + ".key") {
  std::vector<std::string> arguments{"req", "-x509"};
  for (const auto& a : NewKeyArguments(rootKey_)) arguments.push_back(a);
  for (const std::string& a :
       {std::string("-out"), root_, std::string("-days"), std::string("2"), std::string("-subj"),
        "/O=" + name + "/CN=" + name + " Root", std::string("-addext"),
        std::string("basicConstraints=critical,CA:TRUE"), std::string("-addext"),
        std::string("keyUsage=critical,keyCertSign,cRLSign")})
    arguments.push_back(a);
  ok_ = RunOpenssl(arguments);
}

CodeSigner CodeSigningAuthority::MakeSigner(const std::string& organisation, bool codeSigning) {
  // serial_++ keeps each signer's files apart: the first signer of "Root" is Root-signer-1.pem
  // with certificate serial 1002, since serial_ has already moved to 2.
  const std::string stem = folder_ + "/" + name_ + "-signer-" + std::to_string(serial_++);
  CodeSigner signer{stem + ".pem", stem + ".key"};
  const std::string request = stem + ".csr";
  const std::string extensions = stem + ".ext";
  std::ofstream(extensions) << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                            << (codeSigning ? "extendedKeyUsage=codeSigning\n"
                                            : "extendedKeyUsage=emailProtection\n");
  std::vector<std::string> arguments{"req", "-new"};
  for (const auto& a : NewKeyArguments(signer.key)) arguments.push_back(a);
  arguments.push_back("-out");
  arguments.push_back(request);
  arguments.push_back("-subj");
  arguments.push_back("/O=" + organisation + "/CN=" + organisation + " Code Signing");
  if (!RunOpenssl(arguments) ||
      !RunOpenssl({"x509", "-req", "-in", request, "-CA", root_, "-CAkey", rootKey_, "-set_serial",
                   std::to_string(serial_ + 1000), "-days", "2", "-extfile", extensions, "-out",
                   signer.certificate})) {
    // Both paths are empty when either command fails.
    return {};
  }
  return signer;
}

bool CodeSigningAuthority::Sign(const CodeSigner& signer, const std::string& file) {
  // -binary signs the file's bytes unchanged, with no text canonicalisation.
  return RunOpenssl({"cms", "-sign", "-binary", "-md", "sha256", "-in", file, "-signer",
                     signer.certificate, "-inkey", signer.key, "-outform", "DER", "-out",
                     file + ".p7s"});
}

}  // namespace testsupport
