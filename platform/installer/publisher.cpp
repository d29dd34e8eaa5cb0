/*
 * Checks a detached CMS signature beside an installer and makes private copies of installers to
 * check and start. VerifyPublisher verifies the signature against the default trust store, then
 * requires every signer to carry code signing and the publisher's organisation, each failure going
 * through Fail. PrivateCopy makes a mkdtemp folder, holds an exclusive flock on it while it lives
 * and copies installer and signature inside; its destructor removes the folder unless Keep was
 * called. RemoveFinishedCopies later removes kept folders that no copy locks and no process runs
 * from. Under the simulation the publisher table answers in place of OpenSSL.
 */
#include "platform/installer/publisher.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/backend/simulation.h"
#include "platform/fs/paths.h"
#include "platform/installer/simulated_table.h"
#include "platform/process/kill_by_name.h"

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

// Always returns false, so callers write return Fail(...). The last queued OpenSSL error, if any,
// is appended to the text, and the queue is cleared even without reason so a later check cannot
// report a stale error.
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

// Returns "" for no O, more than one O, or one that cannot become UTF-8; since VerifyPublisher
// refuses an empty publisher, "" never matches.
std::string Organisation(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (index < 0) return {};
  // A second O would make the answer ambiguous.
  if (X509_NAME_get_index_by_NID(subject, NID_organizationName, index) >= 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the buffer; it is copied into text and freed with OPENSSL_free.
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// The flag test makes a certificate without the extended key usage extension count as having no
// code-signing usage.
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

  // No extra certificates are passed, so the signers' certificates come from the CMS itself;
  // CMS_BINARY hashes the installer's bytes without line-ending translation, and content supplies
  // the detached data.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1)
    return Fail(reason, "the signature does not verify");

  // The certificates belong to cms and SignersFree frees only the stack; declared after cms,
  // signers is destroyed first.
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) == 0) return Fail(reason, "no signer");
  // Every signer must pass: one with another organisation fails the whole check even when another
  // signer matches.
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (!HasCodeSigningUsage(signer)) return Fail(reason, "a signer is not allowed to sign code");
    if (Organisation(signer) != publisher)
      return Fail(reason, "signed by \"" + Organisation(signer) + "\", not the publisher");
  }
  // Clears the queue on success too, so a later Fail's reason cannot pick up errors left here.
  ERR_clear_error();
  return true;
}

namespace {

// Owns one descriptor and closes it when it goes; a negative value owns nothing. Copying is
// deleted so no descriptor is closed twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// Loops over partial writes and retries EINTR; a write of 0 bytes counts as failure so the loop
// cannot spin.
bool WriteAll(int descriptor, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies an existing regular file to a new file (never an existing one) with
// the source's owner permission bits.
bool CopyFileTo(const std::string& source, const std::string& target, std::string* reason) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return Fail(reason, "cannot read " + source);
  // O_EXCL and O_NOFOLLOW refuse an existing file or link at the target. Only owner bits are kept,
  // subject to the umask: a 0755 source gives at most 0700.
  FileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            status.st_mode & S_IRWXU));
  if (out.get() < 0) return Fail(reason, "cannot create " + target + ": " + std::strerror(errno));
  char buffer[65536];
  for (;;) {
    const ssize_t read = ::read(in.get(), buffer, sizeof(buffer));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return Fail(reason, "cannot read " + source);
    if (read == 0) break;
    if (!WriteAll(out.get(), buffer, static_cast<std::size_t>(read)))
      return Fail(reason, "cannot write " + target);
  }
  // The copy is flushed before it counts as made; Fail returns false, so a failed fsync gives
  // false.
  return ::fsync(out.get()) == 0 || Fail(reason, "cannot write " + target);
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

constexpr char kCopyPrefix[] = "tavix-installer-";
// The prefix has 16 characters (sizeof counts the NUL), so mkdtemp's names have 22;
// RemoveFinishedCopies takes only names of exactly this length.
constexpr std::size_t kCopyNameSize = sizeof(kCopyPrefix) - 1 + 6;  // mkdtemp's six characters

// A folder as a PrivateCopy makes it: a directory of this user's that nobody
// else may enter.
bool MadeByUs(const struct stat& status) {
  // (st_mode & 077) == 0 means no group or other permission bit is set, as with mkdtemp's 0700.
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Removes the files and links of the open folder (unlinkat removes a link,
// never what it points to), then the folder from parent when that left it
// empty.
bool RemoveFolder(int parent, const std::string& name, int folder) {
  // fdopendir takes over its descriptor and closedir closes it, so the listing uses a duplicate
  // and folder stays open, and locked, for the caller.
  const int listing = ::dup(folder);
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!entries) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  ::closedir(entries);
  // Names are gathered first so nothing is removed during the read. Subdirectories are skipped, so
  // a folder holding one fails the final removal and false is returned.
  for (const auto& entryName : names) {
    struct stat status {};
    if (::fstatat(folder, entryName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode))
      ::unlinkat(folder, entryName.c_str(), 0);
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

PrivateCopy::PrivateCopy(const std::string& installer, std::string* reason) {
  const auto native = fs::ToNativePath(installer);
  if (!native || native->empty()) {
    Fail(reason, "no installer file");
    return;
  }
  // mkdtemp replaces the six X's in place.
  std::string folder = TemporaryFolder() + "/" + kCopyPrefix + "XXXXXX";
  // mkdtemp makes the folder with mode 0700: nobody else can add or swap files in it.
  if (::mkdtemp(folder.data()) == nullptr) {
    Fail(reason, std::string("no private folder: ") + std::strerror(errno));
    return;
  }
  // Set once the folder exists, so the destructor removes it even when a later step fails and
  // path_ stays empty.
  folder_ = folder;
  lock_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
    Fail(reason, std::string("cannot lock the private folder: ") + std::strerror(errno));
    return;
  }
  // Without '/', find_last_of gives npos and npos + 1 wraps to 0, taking the whole path; a path
  // ending in '/' gives an empty name, replaced by "installer".
  const std::string name = native->substr(native->find_last_of('/') + 1);
  const std::string copy = folder_ + "/" + (name.empty() ? "installer" : name);
  if (!CopyFileTo(*native, copy, reason)) return;
  // A missing signature is for the check to report.
  CopyFileTo(SignatureFileOf(*native), SignatureFileOf(copy), nullptr);
  // An original without an entry gives "", which removes any entry for the copy.
  if (SimulationRequested()) SimulatedPublishers().Set(copy, SimulatedPublishers().Find(installer).value_or(""));
  // Set last: non-empty only when the installer itself was copied.
  path_ = copy;
}

PrivateCopy::~PrivateCopy() {
  // The folder is removed through the temporary folder by its last path component, using the open
  // lock_ descriptor, while the lock is still held so another run's clean-up cannot act on it
  // meanwhile.
  if (!folder_.empty() && !keep_ && lock_ >= 0) {
    const FileDescriptor parent(::open(TemporaryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0) RemoveFolder(parent.get(), folder_.substr(folder_.find_last_of('/') + 1), lock_);
  }
  if (SimulationRequested() && !path_.empty() && !keep_) SimulatedPublishers().Set(path_, "");
  if (lock_ >= 0) ::close(lock_);
}

int RemoveFinishedCopies() {
  const std::string temporary = TemporaryFolder();
  const FileDescriptor parent(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fdopendir consumes its descriptor, so the listing works on a duplicate and parent stays usable
  // for fstatat and openat below.
  const int listing = parent.get() < 0 ? -1 : ::dup(parent.get());
  DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!entries) {
    if (listing >= 0) ::close(listing);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.size() == kCopyNameSize && name.compare(0, sizeof(kCopyPrefix) - 1, kCopyPrefix) == 0)
      names.push_back(name);
  }
  ::closedir(entries);

  int removed = 0;
  for (const auto& name : names) {
    struct stat listed {}, opened {};
    // Checked on the name itself before opening, then on the opened folder: equal device and inode
    // show the folder opened is the one checked, even if the name was swapped in between.
    if (::fstatat(parent.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 || !MadeByUs(listed)) continue;
    const FileDescriptor folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || !MadeByUs(opened) ||
        opened.st_dev != listed.st_dev || opened.st_ino != listed.st_ino)
      continue;
    // A live PrivateCopy holds its lock; an installer started from the folder
    // outlives the run that started it.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The lock taken above is released when folder is closed at the end of this iteration.
    if (!process::FindProcessesRunningFrom(temporary + "/" + name).empty()) continue;
    // Counts only folders actually removed; one left non-empty by a subdirectory is not counted.
    if (RemoveFolder(parent.get(), name, folder.get())) ++removed;
  }
  return removed;
}

// Keyed by the exact path string; VerifyPublisher looks up the installer as passed, not its native
// form.
void SetSimulatedPublisher(const std::string& installer, const std::string& publisher) {
  SimulatedPublishers().Set(installer, publisher);
}

void ClearSimulatedPublishers() { SimulatedPublishers().Clear(); }

}  // namespace platform::installer
