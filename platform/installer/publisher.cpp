#include "platform/installer/publisher.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"
#include "platform/installer/simulated_table.h"

namespace platform::installer {
namespace {

SimulatedTable& SimulatedPublishers() {
  static SimulatedTable table;
  return table;
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * signers) const { sk_X509_free(signers); }
};

bool Fail(std::string* reason, const std::string& text) {
  if (reason) {
    *reason = text;
    const unsigned long error = ERR_peek_last_error();
    if (error != 0) {
      char buffer[256];
      ERR_error_string_n(error, buffer, sizeof(buffer));
      *reason += std::string(": ") + buffer;
    }
  }
  ERR_clear_error();
  return false;
}

std::string Organisation(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (index < 0) return {};
  // A second O would make the answer ambiguous.
  if (X509_NAME_get_index_by_NID(subject, NID_organizationName, index) >= 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

bool HasCodeSigningUsage(X509* certificate) {
  return (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

}  // namespace

std::string SignatureFileOf(const std::string& installer) { return installer + ".p7s"; }

bool VerifyPublisher(const std::string& installer, const std::string& publisher,
                     std::string* reason) {
  if (publisher.empty()) return Fail(reason, "no publisher to check against");
  if (SimulationRequested()) {
    if (SimulatedPublishers().Find(installer) == publisher) return true;
    return Fail(reason, "the simulation knows no such signature");
  }
  const auto native = fs::ToNativePath(installer);
  if (!native || native->empty() || fs::IsDirectory(*native)) return Fail(reason, "no installer file");

  std::unique_ptr<BIO, BioFree> signatureFile(BIO_new_file(SignatureFileOf(*native).c_str(), "rb"));
  if (!signatureFile) return Fail(reason, "no signature file");
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(signatureFile.get(), nullptr));
  if (!cms) return Fail(reason, "the signature file is not a DER CMS signature");
  std::unique_ptr<BIO, BioFree> content(BIO_new_file(native->c_str(), "rb"));
  if (!content) return Fail(reason, "the installer cannot be read");

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1)
    return Fail(reason, "no trust store");
  // The chain is checked for trust; the code-signing usage is required of the
  // signer below, not of every certificate in the chain.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
    return Fail(reason, "the signature does not verify");

  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) == 0) return Fail(reason, "no signer");
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (!HasCodeSigningUsage(signer)) return Fail(reason, "a signer is not allowed to sign code");
    if (Organisation(signer) != publisher)
      return Fail(reason, "signed by \"" + Organisation(signer) + "\", not the publisher");
  }
  ERR_clear_error();
  return true;
}

void SetSimulatedPublisher(const std::string& installer, const std::string& publisher) {
  SimulatedPublishers().Set(installer, publisher);
}

void ClearSimulatedPublishers() { SimulatedPublishers().Clear(); }

}  // namespace platform::installer
