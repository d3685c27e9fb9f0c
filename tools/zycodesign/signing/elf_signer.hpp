// The signed ELF layout as the signing tool writes it. The signature
// material goes into sections appended after the existing contents,
// followed by a new section name table and section header table:
//
//   .certificate  PEM of the signer's certificate
//   .cachain      PEM of the intermediate certificates (may be empty)
//   .revocation   one DER RevocationInfoChoices, the revocation evidence of
//                 the signer's and the TSA's paths (only when asked for);
//                 ordinary signed content, covered by both digests
//   .timestamp    an RFC 3161 TimeStampResp in DER, in a zero-filled reserve
//                 (only when a time-stamp is asked for)
//   .signature    RSASSA-PKCS1-v1_5 / SHA-512 over the whole file with these
//                 bytes zero, as long as the key's modulus
//
// The time-stamp imprint is the SHA-512 of the whole file with both
// ".timestamp" and ".signature" zero. Program headers and every byte the
// loader uses stay as they were, so a signed program still runs.
//
// Both digests come from one read of the input: the bytes before
// ".timestamp" are hashed once, as they are copied, and the two digests
// part only there (the rest is a few kilobytes held in memory).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <foundation/openssl/unique_ptr.hpp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "elf/elf_section_table.hpp"

namespace zy::codesign {

using Bytes = std::vector<unsigned char>;
using foundation::codesigning_verifier::elf::SectionRange;

// SigningError: why signing failed; the message is meant for the user.
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SignerRefused: the key, certificate or chain is one the verifier would
// refuse, or the signed file did not verify; nothing was written.
class SignerRefused : public SigningError {
 public:
  using SigningError::SigningError;
};

// Gets the DER TimeStampResp for a SHA-512 imprint; throws SigningError.
using TimestampSource = std::function<Bytes(const Bytes& sha512Imprint)>;

inline constexpr std::size_t kDefaultTimestampReserve = 8192;

// Offsets and sizes of the sections written, for display and tests.
struct SignedLayout {
  struct Section {
    std::string name;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Section> sections;
  std::uint64_t sectionHeaderOffset = 0;
  std::uint64_t fileSize = 0;
};

// What goes into the sections besides the signature.
struct SignatureMaterial {
  std::string certificatePem;  // the leaf, as ".certificate" holds it
  std::string chainPem;        // the intermediates; empty: an empty ".cachain"
  std::uint64_t signatureLength = 0;
  std::optional<std::size_t> timestampReserve;  // nothing: no ".timestamp"
  std::optional<Bytes> revocation;              // nothing: no ".revocation"
};

// UnsignedFile: a file with its four sections in place and ".signature"
// zero, and the SHA-512 state of its bytes before the first section still to
// be filled (".timestamp" when there is one, else ".signature").
class UnsignedFile {
 public:
  UnsignedFile(SignedLayout layout, std::optional<SectionRange> timestamp, SectionRange signature,
               foundation::openssl::UniquePtr<EVP_MD_CTX> prefix, Bytes tail);

  const SignedLayout& layout() const noexcept { return layout_; }
  const std::optional<SectionRange>& timestamp() const noexcept { return timestamp_; }
  const SectionRange& signature() const noexcept { return signature_; }

  // The time-stamp imprint: SHA-512 of the whole file with ".timestamp" and
  // ".signature" zero. Throws SigningError without a ".timestamp".
  Bytes imprint() const;
  // The digest the signature covers: SHA-512 of the whole file with
  // `response` at the start of ".timestamp" (the rest of it zero) and
  // ".signature" zero. `response` must be empty without a ".timestamp" and
  // fit it otherwise; throws SigningError.
  Bytes signedDigest(const Bytes& response) const;

 private:
  Bytes digestWithSlot(const Bytes& slot) const;

  SignedLayout layout_;
  std::optional<SectionRange> timestamp_;
  SectionRange signature_;
  foundation::openssl::UniquePtr<EVP_MD_CTX> prefix_;
  Bytes tail_;  // every byte after ".signature"
};

// writeUnsignedFile reads the 64-bit little-endian ELF file `input` in
// blocks and writes it to `outFd` (an empty file) with the sections of
// `material` added and ".timestamp" and ".signature" zero; each block is
// hashed as it is written. The input's mode is stored in `mode` when given.
// Refuses (SigningError): an input that is not ELF64 little-endian, whose
// section table is damaged, or that already has one of the sections above;
// certificate, chain or revocation evidence larger than the verifier
// accepts.
UnsignedFile writeUnsignedFile(const std::filesystem::path& input, int outFd,
                               const SignatureMaterial& material, mode_t* mode = nullptr);

// readUnsignedFile: the same state for a file that writeUnsignedFile wrote
// (a prepared file), read from `fd` in one pass. The ".timestamp" contents
// found there, a response or zeros, stay in place: they are returned in
// `slot`. Refuses a file without ".signature" or whose ".signature" is not
// zero (it is signed already).
UnsignedFile readUnsignedFile(int fd, const std::string& name, Bytes* slot);

// Writes `size` bytes at `offset` of `fd`; throws SigningError.
void writeAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Places `response` in ".timestamp" of the file at `fd`, the rest of the
// reserve zero. Throws SigningError when it does not fit.
void placeTimestamp(int fd, const UnsignedFile& file, const Bytes& response);

// --- One-shot signing, for tests, benchmarks and fixtures ---

struct SigningRequest {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string privateKeyPem;
  std::string certificatePem;
  std::string chainPem;       // empty: no intermediates
  TimestampSource timestamp;  // empty: no ".timestamp" section
  std::size_t timestampReserve = kDefaultTimestampReserve;
  // The contents of ".revocation", written as given (unchecked, so that
  // tests can make files with stale or unrelated evidence); nothing: none.
  std::optional<Bytes> revocation;
  // Only for tests that need files the verifier must refuse (RSA-1024, EC,
  // other RSA sizes): skips the key policy. The signature is then whatever
  // the key makes (ECDSA for EC keys).
  bool allowAnyKey = false;
};

// signElfFile signs as the tool does, without its checks of the signer and
// its verification of the result: files the verifier refuses can be made
// on purpose. It refuses a key that is not RSA with 2048 or 4096 bits
// (unless allowAnyKey), a key that does not belong to the certificate,
// certificate or chain text without a usable certificate, the inputs
// writeUnsignedFile refuses, and a time-stamp response larger than the
// reserve. The output appears under its name only when complete. Throws
// SigningError.
SignedLayout signElfFile(const SigningRequest& request);

// The key policy of signElfFile and of the tool: "" when acceptable, else
// the reason.
std::string keyPolicyViolation(int baseId, int bits);

// The RSASSA-PKCS1-v1_5 signature of a SHA-512 `digest` with `key` (for
// EC keys, ECDSA); throws SigningError.
Bytes signDigest(EVP_PKEY* key, const Bytes& digest);

// Whether `signature` verifies for `digest` with the public key `key`.
bool signatureMatches(EVP_PKEY* key, const Bytes& digest, const Bytes& signature);

}  // namespace zy::codesign
