// A code-signing authority made with the openssl tool at test time: a root
// certificate, signer certificates for any organisation, and detached DER CMS
// signatures ("<file>.p7s") such as a published installer carries.
#pragma once

#include <string>

namespace testsupport {

struct CodeSigner {
  std::string certificate;  // PEM
  std::string key;          // PEM
};

class CodeSigningAuthority {
 public:
  // Makes the root's key and self-signed certificate in folder.
  CodeSigningAuthority(const std::string& folder, const std::string& name);

  bool ok() const { return ok_; }
  // The root certificate, as SSL_CERT_FILE names a trust store.
  const std::string& rootCertificate() const { return root_; }

  // A signer certificate with subject O=organisation, issued by the root;
  // without codeSigning it carries no code-signing extended key usage.
  CodeSigner MakeSigner(const std::string& organisation, bool codeSigning = true);

  // Writes file + ".p7s", the signature over the file's bytes.
  static bool Sign(const CodeSigner& signer, const std::string& file);

 private:
  std::string folder_;
  std::string name_;
  std::string root_;
  std::string rootKey_;
  int serial_ = 1;
  bool ok_ = false;
};

}  // namespace testsupport
