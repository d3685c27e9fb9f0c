/*
 * Reads the signer and the time-stamp out of a signed file by mapping it, parsing its section
 * table and looking up the sections by name. Each part is filled in as soon as it is known, so an
 * exception later on leaves the earlier fields in place. The time-stamp check hashes the file
 * through a reader that shows the slots as zeros, which is the state in which the file was
 * stamped.
 */
#include "signed_file_summary.hpp"

#include <exception>
#include <vector>

#include "elf/zeroed_file_reader.hpp"

namespace zy::codesign {

namespace elf = foundation::codesigning_verifier::elf;
using foundation::codesigning_verifier::timestamp::checkTimestamp;
using foundation::codesigning_verifier::timestamp::TimestampCheck;
namespace certificates = foundation::certificates;

TimestampCheck checkFileTimestamp(const MappedFile& file, const elf::SectionRange& timestamp,
                                  const std::optional<elf::SectionRange>& signature,
                                  const certificates::TrustStore& trustStore) {
  std::vector<elf::SectionRange> zeroed{timestamp};
  if (signature) {
    zeroed.push_back(*signature);
  }
  const foundation::bytes::ByteReader bytes = file.bytes();
  const elf::ZeroedFileReader imprintData(file.fd(), bytes.size(), zeroed);
  // checkTimestamp chooses the digest algorithm and gets the file's digest through the callback.
  // The callback holds imprintData by reference, so it must not be used after this function
  // returns.
  return checkTimestamp(*bytes.subspan(timestamp.offset, timestamp.size), trustStore,
                        [&imprintData](const EVP_MD* md) { return imprintData.digest(md); });
}

SignedFileSummary summarizeSignedFile(const std::string& path,
                                      const certificates::TrustStore& timestampTrust) {
  SignedFileSummary summary;
  try {
    const MappedFile file(path);
    // Taken from the open file before parsing, so a file with a malformed section table still has
    // an identity.
    summary.identity = FileIdentity::of(file.status());
    const foundation::bytes::ByteReader bytes = file.bytes();
    const elf::ElfSectionTable table = elf::ElfSectionTable::parse(bytes);
    const auto leaf = table.find(".certificate");
    const auto timestamp = table.find(".timestamp");
    const auto signature = table.find(".signature");
    if (leaf && leaf->size != 0) {
      // Has its own handler because the outer one would end the function and skip the time-stamp.
      try {
        const certificates::X509Certificate certificate(
            std::string(bytes.subspan(leaf->offset, leaf->size)->asStringView()));
        summary.signerSubject = certificate.getSubjectName();
        summary.signerSha256Fingerprint = certificate.getSHA256Fingerprint();
      } catch (const std::exception&) {
        // Not a certificate: no signer to name; the time-stamp may still be read.
      }
    }
    if (timestamp && timestamp->size != 0) {
      const TimestampCheck check = checkFileTimestamp(file, *timestamp, signature, timestampTrust);
      summary.timestampVerified = check.verified;
      // The time of a time-stamp that did not verify is dropped, so signingTime is set only
      // together with timestampVerified.
      if (check.verified) {
        summary.signingTime = check.genTime;
      }
    }
  } catch (const std::exception&) {
    // Unreadable or malformed: what was read so far stays, the rest is empty.
  }
  return summary;
}

}  // namespace zy::codesign
