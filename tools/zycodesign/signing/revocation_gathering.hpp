// The revocation evidence a signed file carries in ".revocation": one piece
// for every certificate below the trust anchor of the signer's path and of
// the time-stamping authority's path, gathered before the signature is
// made and checked as the verifier will judge it, so that the file verifies
// with revocation required long after, without a network.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/revocation_fetch.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

// One --revocation-evidence file's evidence: a DER OCSP response, or each
// CRL of a DER or PEM file.
struct GivenEvidence {
  std::string file;
  foundation::certificates::RevocationEvidenceKind kind;
  Bytes der;
};

// Reads the files; throws SigningError for one that cannot be read or is
// neither a DER OCSP response nor DER or PEM CRLs.
std::vector<GivenEvidence> readGivenEvidence(const std::vector<std::string>& files);

// A path to cover: what it is ("the signer's path"), leaf first, the
// anchor last.
struct PathToCover {
  std::string role;
  std::vector<foundation::certificates::X509Certificate> path;
};

// The path from `leaf` through `chain` to `trust` that the verifier
// builds; throws SignerRefused when there is none.
PathToCover pathToCover(const std::string& role,
                        const foundation::certificates::X509Certificate& leaf,
                        const foundation::certificates::X509CertificateChain& chain,
                        const foundation::certificates::TrustStore& trust);

// The TSA's path from a DER TimeStampResp's certificates to `trust`;
// throws SignerRefused when the response carries no TSA certificate or
// it does not chain.
PathToCover timestampAuthorityPath(const Bytes& response,
                                   const foundation::certificates::TrustStore& trust);

// gatherRevocationEvidence: for each certificate below the anchor of each
// path, the first given piece about it, else one fetched from the
// responders or distribution points it names; then every path validated
// with that evidence alone, judged now, as the verifier judges carried
// evidence. Returns the DER RevocationInfoChoices for ".revocation".
// Throws SignerRefused (nothing is to be written) naming the certificate
// when one has no evidence, is revoked or its evidence settles nothing, and
// when the evidence exceeds the section's limits. Given pieces about no
// certificate of the paths are left out, said on `err` as `command`.
Bytes gatherRevocationEvidence(const std::vector<PathToCover>& paths,
                               const std::vector<GivenEvidence>& given,
                               const foundation::certificates::TrustStore& trust,
                               const std::string& command, std::ostream& err);

// Whether `evidence` (as gatherRevocationEvidence returned it) has a piece
// about every certificate below the anchor of `path`.
bool evidenceCovers(const Bytes& evidence, const PathToCover& path);

}  // namespace zy::codesign
