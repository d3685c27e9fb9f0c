// RevocationInfoChoices (RFC 5652 section 10.2.1): revocation evidence as
// one DER SET OF RevocationInfoChoice, the form a signed object carries it
// in. CRLs are the `crl` choice (a CertificateList); OCSP responses are the
// `other` choice, [1] IMPLICIT OtherRevocationInfoFormat with
// otherRevInfoFormat id-ri-ocsp-response (1.3.6.1.5.5.7.16.2, RFC 5940) and
// the OCSPResponse as otherRevInfo.
//
// The codec only frames the evidence: what a CRL or a response says is
// judged per certificate by the validation that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <string>
#include <vector>

namespace foundation::certificates {

// The bounds of one encoded RevocationInfoChoices. They are those of the
// certificates a signed file carries: a section of evidence must not cost a
// verifier more than its chain does.
inline constexpr std::size_t kMaxRevocationInfoBytes = 1024 * 1024;
inline constexpr std::size_t kMaxRevocationInfoEntries = 100;

// RevocationInfo: the evidence, each entry one DER object.
struct RevocationInfo {
  std::vector<std::vector<unsigned char>> crls;           // CertificateList
  std::vector<std::vector<unsigned char>> ocspResponses;  // OCSPResponse
};

// Why an encoding or a decoding was refused.
enum class RevocationInfoProblem : std::int32_t {
  None = 0,
  // More than kMaxRevocationInfoBytes bytes.
  TooLarge = 1,
  // More than kMaxRevocationInfoEntries entries.
  TooManyEntries = 2,
  // Not DER of the form above: a bad tag or length, trailing bytes, an entry
  // that is not one CertificateList or OCSPResponse.
  Malformed = 3,
  // An `other` entry whose format is not id-ri-ocsp-response.
  UnknownFormat = 4,
};

// RevocationInfoCoding: the outcome of encodeRevocationInfoChoices or
// decodeRevocationInfoChoices. On success `problem` is None, `reason` is
// empty and `der` or `info` holds the result; on a refusal the result is
// empty and `reason` says what was wrong in words, naming the limit when a
// limit was exceeded (for example "the revocation evidence has more than
// 100 entries, the limit").
struct RevocationInfoCoding {
  RevocationInfoProblem problem = RevocationInfoProblem::None;
  std::string reason;
  std::vector<unsigned char> der;  // from encodeRevocationInfoChoices
  RevocationInfo info;             // from decodeRevocationInfoChoices

  bool ok() const noexcept { return problem == RevocationInfoProblem::None; }
};

// encodeRevocationInfoChoices: `info` as one DER RevocationInfoChoices, the
// elements in DER's SET OF order. Refuses (without throwing) an entry that
// is not exactly one DER CertificateList or OCSPResponse, and a result over
// either bound. Throws std::bad_alloc only.
FOUNDATION_CERTIFICATES_API RevocationInfoCoding
encodeRevocationInfoChoices(const RevocationInfo& info);

// decodeRevocationInfoChoices: the CRLs and OCSP responses of one DER
// RevocationInfoChoices, each in the order it appears. `der` is untrusted:
// it is refused over kMaxRevocationInfoBytes before anything is read, at
// the entry past kMaxRevocationInfoEntries, and for anything that is not
// the DER form above (definite, minimal lengths; nothing after the SET).
// Throws std::bad_alloc only.
FOUNDATION_CERTIFICATES_API RevocationInfoCoding
decodeRevocationInfoChoices(const unsigned char* der, std::size_t size);

inline RevocationInfoCoding decodeRevocationInfoChoices(const std::vector<unsigned char>& der) {
  return decodeRevocationInfoChoices(der.data(), der.size());
}

}  // namespace foundation::certificates
