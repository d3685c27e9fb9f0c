// Options and exit statuses that the signing commands (sign, prepare,
// attach) share.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "signing/elf_signer.hpp"
#include "signing/revocation_gathering.hpp"
#include "signing/signer_setup.hpp"

namespace zy::codesign {

// Declares --cert, --chain and --trust-store on `command`, and with
// `withKey` also --key, --key-pass-file, --key-pass-env and --pkcs11-module.
void addSignerOptions(CLI::App& command, SignerOptions& signer, bool withKey);

// --embed-revocation and --revocation-evidence of sign and prepare.
struct RevocationOptions {
  bool embed = false;
  std::vector<std::string> evidenceFiles;
};
void addRevocationOptions(CLI::App& command, RevocationOptions& revocation);

// The revocation evidence for ".revocation" of `paths` (the signer's path
// first), gathered and checked as gatherRevocationEvidence does, with the
// files of `revocation`; throws SignerRefused or SigningError.
Bytes embeddedEvidence(const RevocationOptions& revocation, const std::vector<PathToCover>& paths,
                       const Signer& signer, const std::string& command, std::ostream& err);

// The signer's path, as the verifier builds it.
PathToCover signerPath(const Signer& signer);

// Reports a refused signer or a signed file that does not verify; returns
// exit status 2.
int refusedSigner(const std::string& command, const SignerRefused& refused, std::ostream& err);

}  // namespace zy::codesign
