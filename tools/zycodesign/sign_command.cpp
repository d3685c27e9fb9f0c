/*
 * Signs one ELF file and declares the command line for it, along with helpers for signer and
 * revocation options. signFile() checks the options, loads the signer, gathers revocation evidence
 * if asked, writes the unsigned file, and then adds the time-stamp and the signature. What each
 * step covers fixes the order: the time-stamp needs the imprint of the written file, and the
 * signed digest takes in the time-stamp response. Failures travel as exceptions; the command's
 * handler turns a SignerRefused into an exit status and lets the others pass.
 */
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "option_values.hpp"
#include "option_warnings.hpp"
#include "secret_text.hpp"
#include "signing/elf_signer.hpp"
#include "signing/output_check.hpp"
#include "signing/pending_output.hpp"
#include "signing/signer_setup.hpp"
#include "signing/tsa_client.hpp"
#include "signing_options.hpp"

namespace zy::codesign {

namespace {

// The buffer has the size of OpenSSL's largest digest and is then cut to the length reported, 64
// bytes for SHA-512.
Bytes sha512Of(const std::string& text) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha512(), nullptr) != 1) {
    throw SigningError("cannot compute SHA-512");
  }
  digest.resize(length);
  return digest;
}

// The largest ".timestamp" reserve and TSA timeout accepted.
constexpr unsigned long long kMaxTimestampReserve = 1u << 20;
constexpr unsigned long long kMaxTimestampTimeoutSeconds = 3600;

// Numeric values stay as text until signFile() parses them, which also gives the parser the
// option's name. An empty optional means that the option was not given.
struct SignOptions {
  SignerOptions signer;
  std::vector<std::string> timestampUrls;
  std::optional<std::string> timestampResponse;
  std::optional<std::string> timestampReserve;
  std::optional<std::string> timestampTimeout;
  std::optional<std::string> timestampCa;
  bool timestampOptional = false;
  RevocationOptions revocation;
  std::optional<std::string> output;
  std::vector<std::string> inputs;
};

// The time-stamp the options ask for, one that the verifier accepts against
// the signer's trust store; throws SigningError when there is none. Says on
// `err` which authority gave it when those asked before it failed.
Bytes obtainTimestamp(const SignOptions& options, const TimestampAuthorities& authorities,
                      const Signer& signer, const Bytes& imprint, std::ostream& err) {
  const auto accept = [&](const Bytes& response) {
    acceptTimestamp(response, imprint, signer.trust);
  };
  if (options.timestampResponse) {
    Bytes response = readBinaryFile(*options.timestampResponse);
    checkTimestampResponse(response, imprint, *options.timestampResponse, std::time(nullptr));
    // The refusal is thrown again with the file's name in front. It is still a SigningError, so
    // --timestamp-optional can apply to it in signFile().
    try {
      accept(response);
    } catch (const SigningError& refused) {
      throw SigningError("the time-stamp response " + *options.timestampResponse +
                         " is refused: " + refused.what());
    }
    return response;
  }
  ObtainedTimestamp obtained = requestTimestamp(authorities, imprint, std::time(nullptr), accept);
  if (!obtained.earlierFailures.empty()) {
    err << "zycodesign sign: the time-stamp is from " << obtained.url << "; asked before it: ";
    for (std::size_t i = 0; i < obtained.earlierFailures.size(); ++i) {
      err << (i == 0 ? "" : "; ") << obtained.earlierFailures[i];
    }
    err << "\n";
  }
  // A plain return does not move a member out of a local object, so the move is spelled out.
  return std::move(obtained.response);
}

// The time-stamp options that nothing else given makes use of: the reserve
// without a time-stamp, the timeout without an authority to ask, the CA
// certificates without an https:// one.
void warnVoidTimestampOptions(const SignOptions& options, std::ostream& err) {
  const bool stamped = !options.timestampUrls.empty() || options.timestampResponse;
  const bool https =
      std::any_of(options.timestampUrls.begin(), options.timestampUrls.end(),
                  [](const std::string& url) { return url.rfind("https://", 0) == 0; });
  std::vector<std::string> warnings;
  if (options.timestampReserve && !stamped) {
    warnings.push_back(
        voidOptionWarning("--timestamp-reserve",
                          "without --timestamp-url or --timestamp-response: the file gets "
                          "no .timestamp"));
  }
  if (options.timestampTimeout && options.timestampUrls.empty()) {
    warnings.push_back(
        voidOptionWarning("--timestamp-timeout", "without --timestamp-url: no authority is asked"));
  }
  if (options.timestampCa && !https) {
    warnings.push_back(voidOptionWarning(
        "--timestamp-ca", "without an https:// --timestamp-url: it is used for TLS only"));
  }
  for (const std::string& warning : warnings) {
    err << "zycodesign sign: " << warning << "\n";
  }
  err << std::flush;
}

// The options are checked before the signer is loaded and the output is opened, so a usage error
// comes before any signing work. UsageError and a plain SigningError pass on to the caller.
int signFile(const SignOptions& options, std::ostream& out, std::ostream& err) {
  if (!options.signer.key || !options.signer.cert || !options.output ||
      options.inputs.size() != 1) {
    throw UsageError{"sign needs --key, --cert, -o OUT and one input file"};
  }
  const bool stamped = !options.timestampUrls.empty() || options.timestampResponse;
  if (options.timestampOptional && !stamped) {
    throw UsageError{"--timestamp-optional needs --timestamp-url or --timestamp-response"};
  }
  std::size_t reserve = kDefaultTimestampReserve;
  if (options.timestampReserve) {
    // The value is parsed even when no time-stamp is asked for, so a bad number is an error where
    // the option would have no effect.
    reserve = static_cast<std::size_t>(
        positiveNumber(*options.timestampReserve, kMaxTimestampReserve, "--timestamp-reserve"));
  }
  TimestampAuthorities authorities{options.timestampUrls, kTimestampTimeoutSeconds,
                                   options.timestampCa};
  if (options.timestampTimeout) {
    // The limit of 3600 makes sure that the number fits an int.
    authorities.timeoutSeconds = static_cast<int>(positiveNumber(
        *options.timestampTimeout, kMaxTimestampTimeoutSeconds, "--timestamp-timeout"));
  }
  if (options.revocation.embed && options.timestampResponse) {
    throw UsageError{
        "--embed-revocation excludes --timestamp-response: a response obtained before cannot "
        "stamp the evidence gathered now; use --timestamp-url, or prepare --embed-revocation "
        "and attach"};
  }
  // Said once the values are known to be good.
  warnVoidTimestampOptions(options, err);
  const std::string input = options.inputs.front();

  const Signer signer = loadSigner(options.signer, true);
  SignatureMaterial material{signer.certificates.leafPem(), signer.certificates.chainPem(),
                             signatureLengthOf(signer.certificates), std::nullopt, std::nullopt};
  // From here on, whether timestampReserve holds a value decides if the file's time-stamp is
  // sought; withoutTimestamp() clears it to give up on one.
  if (stamped) {
    material.timestampReserve = reserve;
  }
  // Called from both places where getting a time-stamp can fail. Without --timestamp-optional it
  // throws; with it, it clears the reserve and returns, and the caller goes on to a file without a
  // time-stamp.
  const auto withoutTimestamp = [&](const SigningError& failure) {
    if (!options.timestampOptional) {
      throw failure;
    }
    err << "zycodesign sign: " << failure.what()
        << "\nzycodesign sign: --timestamp-optional: signed without a time-stamp; the file "
           "verifies only while the signer certificate is valid\n";
    material.timestampReserve.reset();
  };
  // Set only when evidence is embedded and a first token has named the authority. A value here
  // therefore also means that material.revocation is filled by the time the two are compared.
  std::optional<PathToCover> authorityPath;
  if (options.revocation.embed) {
    std::vector<PathToCover> paths{signerPath(signer)};
    if (stamped) {
      // The authority's path is known only from a token: a first one, for
      // an imprint of nothing in particular, names it. The authority that
      // gave it is asked first for the file's own time-stamp.
      try {
        // The request and the check have to use the same imprint, so both hash the PEM text of the
        // leaf certificate.
        ObtainedTimestamp first = requestTimestamp(
            authorities, sha512Of(signer.certificates.leafPem()), std::time(nullptr),
            [&](const Bytes& answer) {
              acceptTimestamp(answer, sha512Of(signer.certificates.leafPem()), signer.trust);
            });
        authorityPath = timestampAuthorityPath(first.response, signer.trust);
        paths.push_back(*authorityPath);
        // Refers to the list inside authorities, so the new order also holds for
        // obtainTimestamp(). If B of A, B, C answered, the order becomes B, A, C, and the others
        // stay as fallbacks.
        auto& urls = authorities.urls;
        std::stable_partition(urls.begin(), urls.end(),
                              [&](const std::string& url) { return url == first.url; });
      } catch (const SignerRefused&) {
        // A SignerRefused ends the run even with --timestamp-optional, which only softens other
        // failures to get a time-stamp.
        throw;
      } catch (const SigningError& failure) {
        // When this returns, paths holds the signer's path alone, and the block that asks for the
        // file's own time-stamp is skipped.
        withoutTimestamp(failure);
      }
    }
    // Gathered before the file is written, because writeUnsignedFile() takes the evidence as part
    // of the material and the imprint comes from the written file.
    material.revocation = embeddedEvidence(options.revocation, paths, signer, "sign", err);
  }
  PendingOutput output(*options.output);
  mode_t mode = 0644;
  std::optional<UnsignedFile> file = writeUnsignedFile(input, output.fd(), material, &mode);
  Bytes response;
  if (material.timestampReserve) {
    try {
      response = obtainTimestamp(options, authorities, signer, file->imprint(), err);
      // Another authority, or the same one with other certificates, may have answered this time.
      // The file was already written with the evidence gathered earlier, so a path that this
      // evidence does not cover has to end the run.
      if (authorityPath &&
          !evidenceCovers(*material.revocation, timestampAuthorityPath(response, signer.trust))) {
        throw SignerRefused(
            "the time-stamping authority signed the file's time-stamp with other certificates "
            "than its first one, and the revocation evidence gathered does not cover them; sign "
            "again; nothing was written");
      }
    } catch (const SignerRefused&) {
      throw;
    } catch (const SigningError& failure) {
      withoutTimestamp(failure);
      // A file without a time-stamp is acceptable: it is written again
      // without the reserve, so that no unusable ".timestamp" remains.
      file.reset();
      // Drops the first copy: the second goes to the same descriptor and must not leave old bytes
      // after its end.
      if (::ftruncate(output.fd(), 0) != 0) {
        throw SigningError("cannot write the output: " + std::string(std::strerror(errno)));
      }
      file = writeUnsignedFile(input, output.fd(), material, &mode);
    }
  }
  if (file->timestamp()) {
    placeTimestamp(output.fd(), *file, response);
  }
  // The digest depends on the response, so it cannot be taken before the time-stamp is settled,
  // and the signature in turn is made over this digest.
  const Bytes digest = file->signedDigest(response);
  const Bytes signature = signDigest(signer.key->get(), digest);
  // The message after this step goes to err when the signed file itself is written to standard
  // output, so that the two do not mix.
  finishSignedFile(output, *file, signer, digest, signature, response, mode);
  (output.toStandardOutput() ? err : out) << "signed " << input << " -> " << *options.output << " ("
                                          << file->layout().fileSize << " bytes)\n";
  return kExitOk;
}

}  // namespace

// Binary mode keeps the bytes as they are. An empty file gives an empty string: inserting nothing
// sets the stream's fail state but leaves its content empty.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void addRevocationOptions(CLI::App& command, RevocationOptions& revocation) {
  CLI::Option& embed = addFlag(
      command, "--embed-revocation", revocation.embed,
      "gather an OCSP response or CRL for every certificate below the anchor of the "
      "signer's and the time-stamping authority's paths, check it as the verifier will, and "
      "write it into a signed .revocation section, so that the file verifies with "
      "revocation required without a network (a revoked certificate or one without usable "
      "evidence exits 2, nothing written)");
  CLI::Option& files = addRepeatedOption(
      command, "--revocation-evidence", revocation.evidenceFiles, "FILE",
      "with --embed-revocation: a DER OCSP response or a DER or PEM CRL to use for the "
      "certificates it is about instead of asking the network; may be given several times");
  // Evidence files have no use on their own, so the parser rejects them without
  // --embed-revocation.
  files.needs(&embed);
}

PathToCover signerPath(const Signer& signer) {
  foundation::certificates::X509CertificateChain chain(signer.certificates.chainPem());
  return pathToCover("the signer's path",
                     foundation::certificates::X509Certificate(signer.certificates.leafPem()),
                     chain, signer.trust);
}

Bytes embeddedEvidence(const RevocationOptions& revocation, const std::vector<PathToCover>& paths,
                       const Signer& signer, const std::string& command, std::ostream& err) {
  return gatherRevocationEvidence(paths, readGivenEvidence(revocation.evidenceFiles), signer.trust,
                                  command, err);
}

// The message may quote the key's URI, so the PIN is masked before it is shown. The status is
// returned, not thrown, so that a command's handler can end with it.
int refusedSigner(const std::string& command, const SignerRefused& refused, std::ostream& err) {
  err << "zycodesign " << command << ": " << withoutPinValue(refused.what()) << "\n";
  return kExitUsage;
}

// Without `withKey`, the key and the options that serve only it (passphrase or PIN, and the
// module) are not declared.
void addSignerOptions(CLI::App& command, SignerOptions& signer, bool withKey) {
  if (withKey) {
    addOption(command, "--key", signer.key, "KEY",
              "the signer's private key: a PEM or DER file (RSA, 2048 or 4096 bits), or a "
              "PKCS#11 URI (pkcs11:token=...;object=...)");
  }
  addOption(command, "--cert", signer.cert, "LEAF", "the signer's certificate, PEM or DER");
  addOption(command, "--chain", signer.chain, "CHAIN",
            "the intermediate certificates, PEM (without it the chain section stays empty)");
  addOption(command, "--trust-store", signer.trustStore, "PEM",
            "the roots the signed file must verify against (default: a self-signed root in "
            "CHAIN, else the verifier's default roots)");
  if (withKey) {
    CLI::Option& file =
        addOption(command, "--key-pass-file", signer.pass.file, "FILE",
                  "the key's passphrase or the token's PIN: the first line of FILE");
    CLI::Option& environment =
        addOption(command, "--key-pass-env", signer.pass.environment, "VARIABLE",
                  "the key's passphrase or the token's PIN: the value of VARIABLE");
    // Two sources for one secret would leave it open which one counts, so the parser allows at
    // most one.
    file.excludes(&environment);
    addOption(command, "--pkcs11-module", signer.pkcs11Module, "MODULE",
              "the PKCS#11 module for pkcs11: keys (default: p11-kit's proxy)");
  }
}

void addSignCommand(CommandLine& line) {
  // Shared ownership keeps the options alive after this function returns: the handler holds a copy
  // of the pointer, and the options declared below are bound to the same object.
  auto options = std::make_shared<SignOptions>();
  CLI::App& command = line.addCommand(
      "sign", "write a signed copy of an ELF file",
      {"--key KEY --cert LEAF [OPTION]... -o OUT IN",
       "Writes a signed copy of the 64-bit little-endian ELF file IN to OUT: the signer "
       "certificate, its chain, an optional RFC 3161 time-stamp and an RSASSA-PKCS1-v1_5 "
       "signature with SHA-512 over the whole file, in sections appended to it. IN must not be "
       "signed already.\n\n"
       "Before anything is written the signer is checked as the verifier will check it: the key "
       "belongs to the certificate, RSA 2048 or 4096, digitalSignature, an extended key usage "
       "that allows code signing, valid now, and a chain that reaches the trust store; a "
       "refusal exits 2 with the reason. The file is written next to OUT under a temporary "
       "name, verified with the library and renamed to OUT only when it verifies. OUT '-' "
       "writes the signed file to standard output.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) {
        // Only SignerRefused becomes a status here. UsageError and other exceptions pass through
        // to whoever runs the handler.
        try {
          return signFile(*options, out, err);
        } catch (const SignerRefused& refused) {
          return refusedSigner("sign", refused, err);
        }
      });
  addSignerOptions(command, options->signer, true);
  CLI::Option& url = addRepeatedOption(
      command, "--timestamp-url", options->timestampUrls, "URL",
      "ask this time-stamping authority (RFC 3161 over http:// or https://); may be given "
      "several times, tried in order");
  CLI::Option& response =
      addOption(command, "--timestamp-response", options->timestampResponse, "TSR",
                "place this time-stamp response (DER), obtained elsewhere for this file");
  // A response file and an authority are two sources for one time-stamp. obtainTimestamp() looks
  // at the file first and would never ask the authorities if both were given.
  url.excludes(&response);
  addOption(command, "--timestamp-reserve", options->timestampReserve, "BYTES",
            "room for the time-stamp, 1 to " + std::to_string(kMaxTimestampReserve) + " (default " +
                std::to_string(kDefaultTimestampReserve) + ")");
  addOption(command, "--timestamp-timeout", options->timestampTimeout, "SECONDS",
            "how long each time-stamping authority may take to connect and answer, 1 to " +
                std::to_string(kMaxTimestampTimeoutSeconds) + " (default " +
                std::to_string(kTimestampTimeoutSeconds) + ")");
  addOption(command, "--timestamp-ca", options->timestampCa, "FILE",
            "for https:// authorities: the CA certificates (PEM) to trust instead of the "
            "system's");
  addRevocationOptions(command, options->revocation);
  addFlag(command, "--timestamp-optional", options->timestampOptional,
          "when no time-stamp that the verifier accepts can be had, sign without one (said on "
          "stderr; no .timestamp is written) instead of failing");
  addOption(command, "-o,--output", options->output, "OUT",
            "where to write the signed file ('-': standard output)");
  // The operands are collected as a list; signFile() insists on exactly one.
  line.addOperands(command, "IN", options->inputs);
}

}  // namespace zy::codesign
