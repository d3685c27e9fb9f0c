// Options and exit statuses that the signing commands (sign, prepare,
// attach) share.
#pragma once

#include <ostream>
#include <string>

#include "command_line.hpp"
#include "signing/elf_signer.hpp"
#include "signing/signer_setup.hpp"

namespace zy::codesign {

// Declares --cert, --chain and --trust-store on `command`, and with
// `withKey` also --key, --key-pass-file, --key-pass-env and --pkcs11-module.
void addSignerOptions(CLI::App& command, SignerOptions& signer, bool withKey);

// Reports a refused signer or a signed file that does not verify; returns
// exit status 2.
int refusedSigner(const std::string& command, const SignerRefused& refused, std::ostream& err);

}  // namespace zy::codesign
