// The reader of a signed file: opens it and takes it apart in one pass,
// with its signature sections, certificates and time-stamp token and the
// digests the signature and the time-stamp cover. It judges nothing.
#pragma once

#include <cstdint>
#include <fl/filesystem/path.hpp>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <optional>
#include <string>
#include <vector>

#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "timestamp/timestamp_check.hpp"

namespace foundation::codesigning_verifier::elf {

struct SignedFileContents {
  std::uint64_t size = 0;
  SectionRange signatureRange;
  std::optional<SectionRange> timestampRange;  // as found, also when empty
  std::vector<unsigned char> signature;
  foundation::certificates::X509Certificate leaf;
  foundation::certificates::X509CertificateChain chain;
  std::optional<timestamp::TimestampToken> token;  // when the file carries one
  // The ".revocation" section and the evidence it holds, both only when the
  // read asked for carried evidence (as found, also when empty; the
  // evidence when it is not empty).
  std::optional<SectionRange> revocationRange;
  std::optional<foundation::certificates::RevocationInfo> revocation;
  // SHA-512 of the whole file with the ".signature" contents read as zeros,
  // and the time-stamp's imprint (the token's algorithm, the ".timestamp"
  // contents read as zeros) when the token names a known algorithm.
  std::vector<unsigned char> signedDigest;
  std::optional<std::vector<unsigned char>> imprint;
};

// What the reader found of a file's make-up, as far as it got: the section
// table and where the signature sections lie once the table was read, and
// the certificates ".cachain" carries once they were parsed. It vouches for
// nothing; a report shows it as found.
struct SignedFileLayout {
  // One signature section, by the name it is looked up with.
  struct Section {
    const char* name;
    std::optional<SectionRange> range;  // empty: the file has no such section
  };
  std::uint64_t size = 0;
  std::uint32_t sectionCount = 0;
  // .certificate, .cachain, .timestamp and .signature, in that order.
  std::vector<Section> sections;
  // Parsed from ".cachain" (empty when the section is absent or empty);
  // unset when it was not parsed.
  std::optional<foundation::certificates::X509CertificateChain> carriedChain;
};

// The file behind `path`, open for reading, with its size from the open
// descriptor. Anything but a non-empty regular file gives the message of
// an empty one. Throws SignedFileFailure.
RegularFile openSignedFile(const fl::filesystem::path& path);
// The same for the file open at `fd`, checked as the name is: it must be
// open (otherwise nothing can be found out about it), open for reading (an
// O_PATH or write-only descriptor is a file that could not be opened) and a
// non-empty regular file. The reader works on a duplicate, read by offset,
// so the caller's descriptor is neither closed nor moved.
RegularFile openSignedFile(int fd);

// Whether a read takes the ".revocation" section apart too. Without it the
// section is not looked up: it is signed content like any other, and a
// file reads as it would without the evidence, whatever the section holds.
enum class CarriedEvidence { Ignore, Read };

// Reads the ELF header, the section table and the four sections with
// bounded reads (with CarriedEvidence::Read, ".revocation" too), then every
// byte of the file once for the digests; the pieces read before the pass
// are checked against what the pass reads, so a file changed meanwhile
// fails instead of being read as a mix of two versions. Throws
// SignedFileFailure for the reader's own failures (unreadable, malformed,
// unsigned, oversized sections, no signer certificate; read evidence over
// its size or entry limit, or that is not one DER RevocationInfoChoices)
// and UnreadableCertificates when the certificate texts do not parse.
// `layout`, when given, is filled as the reading goes, also when it fails:
// set once the section table and the signature sections were found.
SignedFileContents readSignedFile(const RegularFile& file,
                                  CarriedEvidence carried = CarriedEvidence::Ignore,
                                  std::optional<SignedFileLayout>* layout = nullptr);

}  // namespace foundation::codesigning_verifier::elf
