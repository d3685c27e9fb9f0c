/*
 * Verifies a signed ELF file from its path. The file is opened once and its section table leads to
 * the signature, chain, leaf certificate and time-stamp, which are read into memory. One digest
 * pass then hashes the file and compares those pieces with what it reads. Only after that can the
 * time-stamp be verified, since it needs the imprint from the pass, and a verified one supplies
 * the signing time. The signed digest, certificates and options finally go to verifyAndReport;
 * failures found earlier leave as exceptions.
 */
#include "binary/signed_bundle_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/verify.hpp>
#include <cstdint>
#include <ctime>
#include <limits>
#include <new>
#include <string>

#include "binary/bundle_failures.hpp"
#include "core/verify_signed_artifact.hpp"
#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "elf/signature_sections.hpp"
#include "elf/signed_file_digests.hpp"
#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::binary {

namespace certificates = foundation::certificates;
namespace utils = foundation::crypto::utils;
using foundation::bytes::ByteReader;
namespace elf64 = elf::elf64;
using elf::digestSignedFile;
using elf::ElfSectionTable;
using elf::HeldRegion;
using elf::kCertificateSection;
using elf::kChainSection;
using elf::kSignatureSection;
using elf::kTimestampSection;
using elf::MalformedElf;
using elf::RegularFile;
using elf::SectionRange;
using elf::SignatureSection;
using elf::SignedFileDigests;
using elf::UniqueFd;
using elf::UnreadableFile;
using timestamp::kMaxTimestampCertificates;
using timestamp::TimestampCheck;
using timestamp::TimestampToken;

namespace {

// Being noreturn lets signatureMethodOf and the last handler of verifySignedBundle end in this
// call without returning a value.
[[noreturn]] void fail(const BundleFailure& failure) {
  throw CodesigningException(failure.message, ErrorCode(failure.code));
}

// A non-empty store is used alone. Only an empty one is replaced, by the default roots plus the
// system's code signing certificates.
certificates::TrustStore selectTrustStore(const certificates::TrustStore& trustStore) {
  if (!trustStore.empty()) {
    return trustStore;
  }
  certificates::TrustStore defaults = defaultZYBinaryRootTrustStore();
  defaults.addSystemCertificates(certificates::TrustStore::Usage::CodeSigning, false);
  return defaults;
}

// The file behind `path`, open for reading, with its size from the open
// descriptor. Anything but a non-empty regular file gives the message of an
// empty one.
RegularFile openBundle(const fl::filesystem::path& path) {
  const std::string name = fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
  struct stat status {};
  // This first stat gives a missing path the stat message, while a file that exists but cannot be
  // opened gets the open message. Its result is overwritten by fstat below.
  if (::stat(name.c_str(), &status) != 0) {
    fail(kCannotStat);
  }
  // O_NONBLOCK: a FIFO put in the file's place must not block the open; it
  // has no effect on regular files.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    fail(kCannotOpen);
  }
  // What is read is what was opened: the size comes from the descriptor.
  if (::fstat(fd.get(), &status) != 0) {
    fail(kCannotStat);
  }
  // Requiring a size above zero also keeps the conversion to an unsigned size exact.
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    fail(kCannotMap);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

// The contents of a found section, refused when larger than its limit.
template <class Bytes>
Bytes contentsOf(const RegularFile& file, const SignatureSection& section,
                 const SectionRange& range,
                 Bytes (RegularFile::*read)(std::uint64_t, std::uint64_t) const) {
  // The size is compared before anything is read, so an oversized claim costs no allocation. A
  // section exactly at its limit passes.
  if (range.size > section.maxSize) {
    throw CodesigningException(std::string("Section ") + section.name + " of " +
                                   std::to_string(range.size) + " bytes exceeds the limit of " +
                                   std::to_string(section.maxSize) + " bytes.",
                               ErrorCode(kOversizedCode));
  }
  // The member pointer decides the result type: readRange gives a byte vector, readText a string.
  return (file.*read)(range.offset, range.size);
}

// The time-stamp's genTime as a signing time, when the token verifies and
// the time fits the nanosecond clock (about the years 1678 to 2262).
SigningTime signingTimeFrom(const TimestampCheck& check) {
  // The limit is 9223372036 seconds: times 1000000000 that still fits in 64 bits, while one second
  // more would overflow.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000;
  // genTime is dereferenced only once verified is known to be true. A token that does not verify
  // yields no signing time here instead of an error.
  if (!check.verified || *check.genTime > kLimit || *check.genTime < -kLimit) {
    return std::nullopt;
  }
  return std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(
      std::chrono::seconds(*check.genTime));
}

// The region keeps a pointer, not a copy, so the bytes must stay alive and unmoved until the
// digest pass ends. The length comes from the bytes; the range gives only the offset.
template <class Bytes>
HeldRegion held(const SectionRange& range, const Bytes& bytes) {
  return HeldRegion{range.offset, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size()};
}

utils::SignatureMethod signatureMethodOf(const certificates::X509Certificate& leaf) {
  utils::SignatureMethod method;
  try {
    method = getSignatureMethod(leaf);
  } catch (const certificates::CertificateException&) {
    fail(kNoSignatureMethod);
  }
  if (method == utils::SignatureMethod::RSA1024) {
    fail(kRsa1024);
  }
  return method;
}

// Every byte of the file is read once by the digest pass; the pieces read
// before it (header, section table, names, the four sections) are checked
// against what the pass reads, so a file changed meanwhile fails instead of
// being verified as a mix of two versions.
CodesigningVerificationStatus verifyOpenedBundle(const RegularFile& file,
                                                 const PinningVerifier& pinningVerifier,
                                                 const certificates::TrustStore& store) {
  const ElfSectionTable table = ElfSectionTable::read(file);
  // The results come back in the order of the names passed, with the chain before the leaf
  // certificate, so the list and the indexes below must change together.
  const auto found = table.find({kSignatureSection.name, kChainSection.name,
                                 kCertificateSection.name, kTimestampSection.name});
  const std::optional<SectionRange>& signatureRange = found[0];
  const std::optional<SectionRange>& chainRange = found[1];
  const std::optional<SectionRange>& leafRange = found[2];
  const std::optional<SectionRange>& timestampRange = found[3];
  // An empty section counts as a missing one, here and for the leaf below.
  if (!signatureRange || signatureRange->size == 0) {
    fail(kNotSigned);
  }
  const std::vector<unsigned char> signature =
      contentsOf(file, kSignatureSection, *signatureRange, &RegularFile::readRange);

  // Declared outside the block because a held region points into it later; it stays empty when the
  // section is absent or empty.
  std::string chainText;
  certificates::X509CertificateChain chain;
  if (chainRange && chainRange->size != 0) {
    chainText = contentsOf(file, kChainSection, *chainRange, &RegularFile::readText);
    chain = certificates::X509CertificateChain(chainText);
  }
  // This comes after the chain is read, so a file with an oversized chain and no leaf reports the
  // chain.
  if (!leafRange || leafRange->size == 0) {
    fail(kNoLeaf);
  }
  const std::string leafText =
      contentsOf(file, kCertificateSection, *leafRange, &RegularFile::readText);
  const certificates::X509Certificate leaf(leafText);

  // The buffer must outlive this block, since a held region refers to it during the digest pass.
  std::vector<unsigned char> response;
  std::optional<TimestampToken> token;
  if (timestampRange && timestampRange->size != 0) {
    response = contentsOf(file, kTimestampSection, *timestampRange, &RegularFile::readRange);
    token.emplace(ByteReader(response.data(), response.size()));
    if (token->certificateCount() > kMaxTimestampCertificates) {
      throw CodesigningException(
          std::string("Section ") + kTimestampSection.name + " holds a time-stamp token with " +
              std::to_string(token->certificateCount()) + " certificates, more than the limit of " +
              std::to_string(kMaxTimestampCertificates) + ".",
          ErrorCode(kOversizedCode));
    }
  }

  std::vector<HeldRegion> heldRegions{
      held(SectionRange{0, elf64::kHeaderSize}, table.elfHeaderBytes()),
      held(table.headerTableRange(), table.headerTableBytes()),
      held(table.nameTableRange(), table.nameTableBytes()), held(*signatureRange, signature),
      held(*leafRange, leafText)};
  // The test is for presence, not size: a present but empty section adds a region of zero bytes.
  if (chainRange) {
    heldRegions.push_back(held(*chainRange, chainText));
  }
  if (timestampRange) {
    heldRegions.push_back(held(*timestampRange, response));
  }
  // Without a token the digest is null and an empty range is passed, so timestampRange is
  // dereferenced only when the section was found.
  const EVP_MD* imprintMd = token ? token->imprintDigest() : nullptr;
  SignedFileDigests digests;
  // Only a failed allocation in the digest pass becomes the bundle's own error; one thrown
  // elsewhere in this function leaves as std::bad_alloc.
  try {
    digests =
        digestSignedFile(file, EVP_sha512(), *signatureRange, imprintMd,
                         imprintMd != nullptr ? *timestampRange : SectionRange{}, heldRegions);
  } catch (const std::bad_alloc&) {
    fail(kCannotAllocate);
  }

  // Stays empty when there is no token, and verification goes on without a signing time.
  SigningTime signingTime;
  if (token) {
    signingTime = signingTimeFrom(
        token->verify(store, digests.imprint, static_cast<std::int64_t>(std::time(nullptr))));
  }

  const utils::SignatureMethod method = signatureMethodOf(leaf);
  const certificates::CertificateValidationOptions validation(
      certificates::AllowSelfSignedCertificate::No, certificates::AllowExpiredCertificate::No,
      certificates::AllowRevokedCertificate::Yes, certificates::CheckCRL::No,
      certificates::DownloadCRL::No);
  // SHA-512 is named in three places that must agree: the digest pass, these options and the
  // SignedDigest below.
  const CodesigningVerificationOptions options(
      method, utils::DigestMethod::SHA512, utils::RSAPaddingMode::PKCS1v15Signature, validation);
  SignedDigest data{utils::DigestMethod::SHA512, std::move(digests.signedDigest)};
  return verifyAndReport(data, signature, signingTime, leaf, chain, pinningVerifier, store,
                         options);
}

}  // namespace

CodesigningVerificationStatus verifySignedBundle(const fl::filesystem::path& path,
                                                 const PinningVerifier& pinningVerifier,
                                                 const certificates::TrustStore& trustStore) {
  const certificates::TrustStore store = selectTrustStore(trustStore);
  const RegularFile file = openBundle(path);
  // Opening stays outside the try because openBundle already reports through fail. A malformed
  // file keeps its detailed message, an unreadable one gets a fixed text, and a
  // CodesigningException passes through unchanged.
  try {
    return verifyOpenedBundle(file, pinningVerifier, store);
  } catch (const MalformedElf& malformed) {
    throw CodesigningException(malformed.what(), ErrorCode(kMalformedCode));
  } catch (const UnreadableFile&) {
    fail(kCannotRead);
  }
}

}  // namespace foundation::codesigning_verifier::binary
