#include "elf/signed_file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "elf/signature_sections.hpp"
#include "elf/signed_file_digests.hpp"
#include "elf/signed_file_failures.hpp"

namespace foundation::codesigning_verifier::elf {

namespace certificates = foundation::certificates;
using foundation::bytes::ByteReader;
using timestamp::kMaxTimestampCertificates;
using timestamp::TimestampToken;

namespace {

[[noreturn]] void fail(const SignedFileFailureKind& failure) { throw SignedFileFailure(failure); }

[[noreturn]] void failOversized(const std::string& message) {
  throw SignedFileFailure(message, reasons::kFileSectionTooLarge);
}

// A name the reader cannot examine or open: the specified message, and for
// the report the system's reason in the words zycodesign sign uses.
[[noreturn]] void failOpening(const SignedFileFailureKind& failure, int error) {
  const Reason& reason = error == ENOENT || error == ENOTDIR ? reasons::kFileNotFound
                         : error == EACCES || error == EPERM ? reasons::kFilePermissionDenied
                                                             : failure.reason;
  throw SignedFileFailure(failure.message, reason,
                          std::string("cannot open the file: ") + std::strerror(error));
}

// A file that is there but cannot be read as one: not a regular file, or
// empty.
[[noreturn]] void failUnmappable(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    throw SignedFileFailure(kCannotMap.message, reasons::kFileNotRegular,
                            "the file is not a regular file");
  }
  throw SignedFileFailure(kCannotMap.message, reasons::kFileEmpty, "the file is empty");
}

// Whether the file begins with the ELF magic. The reader reads no field of
// the identification; this only words the report of a file it refuses.
bool hasElfMagic(const RegularFile& file) noexcept {
  unsigned char magic[4] = {};
  try {
    return file.read(0, magic, sizeof magic) == sizeof magic && magic[0] == 0x7f &&
           magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
  } catch (const std::exception&) {
    return false;
  }
}

// Parses certificate text; what the certificate service throws is kept,
// with the reason a report gives it.
template <class Parse>
auto parsingCertificates(const Reason& reason, const Parse& parse) {
  try {
    return parse();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw UnreadableCertificates(std::current_exception(), e.what(), reason);
  }
}

// The contents of a found section, refused when larger than its limit.
template <class Bytes>
Bytes contentsOf(const RegularFile& file, const SignatureSection& section,
                 const SectionRange& range,
                 Bytes (RegularFile::*read)(std::uint64_t, std::uint64_t) const) {
  if (range.size > section.maxSize) {
    failOversized(std::string("Section ") + section.name + " of " + std::to_string(range.size) +
                  " bytes exceeds the limit of " + std::to_string(section.maxSize) + " bytes.");
  }
  return (file.*read)(range.offset, range.size);
}

template <class Bytes>
HeldRegion held(const SectionRange& range, const Bytes& bytes) {
  return HeldRegion{range.offset, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size()};
}

// The evidence of a ".revocation" section's contents: one DER
// RevocationInfoChoices within the codec's bounds, or the reader's failure
// (over the entry limit: oversized, naming the limit; anything else that
// is not the form: bad evidence, saying what is wrong).
certificates::RevocationInfo evidenceOf(const std::vector<unsigned char>& der) {
  certificates::RevocationInfoCoding decoded = certificates::decodeRevocationInfoChoices(der);
  switch (decoded.problem) {
    case certificates::RevocationInfoProblem::None:
      return std::move(decoded.info);
    case certificates::RevocationInfoProblem::TooLarge:
    case certificates::RevocationInfoProblem::TooManyEntries:
      failOversized(std::string("Section ") + kRevocationSection.name + ": " + decoded.reason +
                    ".");
    default:
      throw SignedFileFailure(std::string("Section ") + kRevocationSection.name +
                                  " is not readable revocation evidence: " + decoded.reason + ".",
                              reasons::kFileBadRevocation);
  }
}

// The certificates ".cachain" carries, for a layout only: unset when they
// cannot be read or parsed, or exceed the section's limit.
std::optional<certificates::X509CertificateChain> carriedChainOf(
    const RegularFile& file, const std::optional<SectionRange>& range) {
  if (!range || range->size == 0) {
    return certificates::X509CertificateChain();
  }
  if (range->size > kChainSection.maxSize) {
    return std::nullopt;
  }
  try {
    return certificates::X509CertificateChain(file.readText(range->offset, range->size));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SignedFileContents readOpened(const RegularFile& file, CarriedEvidence carried,
                              std::optional<SignedFileLayout>* layout) {
  SignedFileContents contents;
  contents.size = file.size();
  const ElfSectionTable table = ElfSectionTable::read(file);
  // ".revocation" is looked up only when asked for: a read that ignores
  // the evidence does not check the section's range either.
  const bool withEvidence = carried == CarriedEvidence::Read;
  const auto found =
      withEvidence
          ? table.find({kSignatureSection.name, kChainSection.name, kCertificateSection.name,
                        kTimestampSection.name, kRevocationSection.name})
          : table.find({kSignatureSection.name, kChainSection.name, kCertificateSection.name,
                        kTimestampSection.name});
  const std::optional<SectionRange>& signatureRange = found[0];
  const std::optional<SectionRange>& chainRange = found[1];
  const std::optional<SectionRange>& leafRange = found[2];
  const std::optional<SectionRange>& timestampRange = found[3];
  if (layout != nullptr) {
    *layout = SignedFileLayout{file.size(),
                               table.count(),
                               {{kCertificateSection.name, leafRange},
                                {kChainSection.name, chainRange},
                                {kTimestampSection.name, timestampRange},
                                {kSignatureSection.name, signatureRange}},
                               std::nullopt};
  }
  // A reading that stops before ".cachain" still shows what it carries,
  // when that is readable within its limit; the stop stays the same.
  const auto showCarriedChain = [&] {
    if (layout != nullptr) {
      (*layout)->carriedChain = carriedChainOf(file, chainRange);
    }
  };
  if (!signatureRange || signatureRange->size == 0) {
    showCarriedChain();
    fail(kNotSigned);
  }
  contents.signatureRange = *signatureRange;
  contents.timestampRange = timestampRange;
  try {
    contents.signature =
        contentsOf(file, kSignatureSection, *signatureRange, &RegularFile::readRange);
  } catch (const SignedFileFailure&) {
    showCarriedChain();
    throw;
  }

  std::string chainText;
  if (chainRange && chainRange->size != 0) {
    chainText = contentsOf(file, kChainSection, *chainRange, &RegularFile::readText);
    contents.chain = parsingCertificates(
        reasons::kFileBadChain, [&] { return certificates::X509CertificateChain(chainText); });
  }
  if (layout != nullptr) {
    (*layout)->carriedChain = contents.chain;
  }
  if (!leafRange || leafRange->size == 0) {
    fail(kNoLeaf);
  }
  const std::string leafText =
      contentsOf(file, kCertificateSection, *leafRange, &RegularFile::readText);
  contents.leaf = parsingCertificates(reasons::kFileBadCertificate,
                                      [&] { return certificates::X509Certificate(leafText); });

  std::vector<unsigned char> response;
  if (timestampRange && timestampRange->size != 0) {
    response = contentsOf(file, kTimestampSection, *timestampRange, &RegularFile::readRange);
    contents.token.emplace(ByteReader(response.data(), response.size()));
    if (contents.token->certificateCount() > kMaxTimestampCertificates) {
      failOversized(std::string("Section ") + kTimestampSection.name +
                    " holds a time-stamp token with " +
                    std::to_string(contents.token->certificateCount()) +
                    " certificates, more than the limit of " +
                    std::to_string(kMaxTimestampCertificates) + ".");
    }
  }

  std::vector<unsigned char> evidence;
  const std::optional<SectionRange> revocationRange =
      withEvidence ? found[4] : std::optional<SectionRange>();
  if (revocationRange) {
    contents.revocationRange = revocationRange;
    if (revocationRange->size != 0) {
      evidence = contentsOf(file, kRevocationSection, *revocationRange, &RegularFile::readRange);
      contents.revocation = evidenceOf(evidence);
    }
  }

  std::vector<HeldRegion> heldRegions{
      held(SectionRange{0, elf64::kHeaderSize}, table.elfHeaderBytes()),
      held(table.headerTableRange(), table.headerTableBytes()),
      held(table.nameTableRange(), table.nameTableBytes()),
      held(*signatureRange, contents.signature), held(*leafRange, leafText)};
  if (chainRange) {
    heldRegions.push_back(held(*chainRange, chainText));
  }
  if (timestampRange) {
    heldRegions.push_back(held(*timestampRange, response));
  }
  if (revocationRange) {
    heldRegions.push_back(held(*revocationRange, evidence));
  }
  const EVP_MD* imprintMd = contents.token ? contents.token->imprintDigest() : nullptr;
  try {
    SignedFileDigests digests =
        digestSignedFile(file, EVP_sha512(), *signatureRange, imprintMd,
                         imprintMd != nullptr ? *timestampRange : SectionRange{}, heldRegions);
    contents.signedDigest = std::move(digests.signedDigest);
    contents.imprint = std::move(digests.imprint);
  } catch (const std::bad_alloc&) {
    fail(kCannotAllocate);
  }
  return contents;
}

}  // namespace

RegularFile openSignedFile(const fl::filesystem::path& path) {
  const std::string name = fl::filesystem::detail::make_access_form(
      fl::filesystem::detail::to_filesystem(path.native()));
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) {
    failOpening(kCannotStat, errno);
  }
  // O_NONBLOCK: a FIFO put in the file's place must not block the open; it
  // has no effect on regular files.
  UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    failOpening(kCannotOpen, errno);
  }
  // What is read is what was opened: the size comes from the descriptor.
  if (::fstat(fd.get(), &status) != 0) {
    fail(kCannotStat);
  }
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    failUnmappable(status);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

RegularFile openSignedFile(int callerFd) {
  struct stat status {};
  if (callerFd < 0 || ::fstat(callerFd, &status) != 0) {
    fail(kCannotStat);
  }
  const int flags = ::fcntl(callerFd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY) {
    throw SignedFileFailure(kCannotOpen, "the descriptor is not open for reading");
  }
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
    failUnmappable(status);
  }
  UniqueFd fd(::fcntl(callerFd, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) {
    fail(kCannotOpen);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return RegularFile(std::move(fd), static_cast<std::uint64_t>(status.st_size));
}

SignedFileContents readSignedFile(const RegularFile& file, CarriedEvidence carried,
                                  std::optional<SignedFileLayout>* layout) {
  try {
    return readOpened(file, carried, layout);
  } catch (const MalformedElf& malformed) {
    if (!hasElfMagic(file)) {
      throw SignedFileFailure(malformed.what(), reasons::kFileNotElf,
                              "the file is not an ELF file");
    }
    throw SignedFileFailure(malformed.what(), reasons::kFileMalformed);
  } catch (const UnreadableFile&) {
    fail(kCannotRead);
  }
}

}  // namespace foundation::codesigning_verifier::elf
