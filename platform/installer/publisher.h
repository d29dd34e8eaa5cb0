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

// Copies the installer and its signature into a new folder below the system's
// temporary folder that only this user can enter, and returns the copy's path
// (empty on failure; reason says why). Checking and then starting the copy
// runs exactly the bytes that were checked, whoever else can write the
// download folder. The copy keeps the owner's permission bits of the
// original. Under the simulation the copy inherits the original's entry in
// the table below.
TAVIX_PLATFORM_INSTALLER_EXPORT std::string CopyToPrivateFolder(const std::string& installer,
                                                                std::string* reason = nullptr);

// The simulation's table: the installer verifies for this publisher only. An
// empty publisher removes the entry.
TAVIX_PLATFORM_INSTALLER_EXPORT void SetSimulatedPublisher(const std::string& installer,
                                                           const std::string& publisher);
TAVIX_PLATFORM_INSTALLER_EXPORT void ClearSimulatedPublishers();

}  // namespace platform::installer
