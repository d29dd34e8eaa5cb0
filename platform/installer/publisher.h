// Whether a downloaded installer is signed by the expected publisher.
//
// Windows checks the file's Authenticode signature. Here the signature is a
// detached DER CMS (PKCS#7) file beside the installer, "<installer>.p7s",
// checked with OpenSSL against the default trust paths (SSL_CERT_FILE and
// SSL_CERT_DIR choose others). The file verifies when every signer's chain
// leads to a trusted root, the content matches, and every signer certificate
// has the code-signing extended key usage and a subject organisation (O)
// equal to the publisher.
#pragma once

#include <string>

#include "tavix_platform_installer_export.h"

namespace platform::installer {

// The signature file that belongs to an installer.
TAVIX_PLATFORM_INSTALLER_EXPORT std::string SignatureFileOf(const std::string& installer);

// True when the installer verifies as signed by publisher; false for an
// empty publisher, a missing or unreadable file or signature, or any failed
// check. reason (optional) says why it failed. The path may be in the Windows
// form. Under TAVIX_PLATFORM=sim the simulated table answers.
TAVIX_PLATFORM_INSTALLER_EXPORT bool VerifyPublisher(const std::string& installer,
                                                     const std::string& publisher,
                                                     std::string* reason = nullptr);

// A private copy of a downloaded installer: the installer and its signature
// copied into a new folder below the system's temporary folder
// ("tavix-installer-XXXXXX") that only this user can enter. Checking and then
// starting the copy runs exactly the bytes that were checked, whoever else can
// write the download folder. The copy keeps the owner's permission bits of
// the original. Under the simulation the copy inherits the original's entry
// in the table below.
//
// The folder goes with the object unless Keep() was called: a copy that
// failed its check or did not start leaves nothing behind. A started copy is
// kept while it runs; RemoveFinishedCopies, in a later run, removes it once
// no program runs from it. While the object lives, the folder is locked, so
// another run's clean-up leaves it alone.
class TAVIX_PLATFORM_INSTALLER_EXPORT PrivateCopy {
 public:
  // path() is empty when the copy failed; reason (optional) says why.
  explicit PrivateCopy(const std::string& installer, std::string* reason = nullptr);
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  const std::string& path() const { return path_; }
  // The copy has started: its folder stays when this object goes.
  void Keep() { keep_ = true; }

 private:
  std::string folder_;
  std::string path_;
  int lock_ = -1;
  bool keep_ = false;
};

// Removes the folders that earlier private copies of this user left in the
// temporary folder once nothing uses them: no live PrivateCopy holds the
// folder and no program runs from it. Only what a PrivateCopy makes is
// touched: a folder of that name, not a link, owned by this user and closed
// to everyone else; in it only files and links (never what a link points to)
// are removed, and the folder itself only when that leaves it empty. Returns
// how many folders were removed.
TAVIX_PLATFORM_INSTALLER_EXPORT int RemoveFinishedCopies();

// The simulation's table: the installer verifies for this publisher only. An
// empty publisher removes the entry.
TAVIX_PLATFORM_INSTALLER_EXPORT void SetSimulatedPublisher(const std::string& installer,
                                                           const std::string& publisher);
TAVIX_PLATFORM_INSTALLER_EXPORT void ClearSimulatedPublishers();

}  // namespace platform::installer
