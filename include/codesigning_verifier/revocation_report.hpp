// The report's account of revocation: for each certificate of the path,
// the evidence that settled it, or what is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace foundation::codesigning_verifier {

// RevocationEvidenceInfo: one certificate of a path (depth 0 the signer or
// the time-stamping authority, upwards to the trust anchor) as the revocation check found it. Times
// are seconds since the Unix epoch (UTC).
struct RevocationEvidenceInfo {
  int depth = 0;
  std::string subject;
  std::string issuer;
  // "good", "revoked", "unknown" (no evidence settles it: see `missing`) or
  // "not-checked" (the trust anchor where it needs nothing, or a
  // certificate above the one the check stopped at).
  std::string status;
  // Where the deciding evidence came from: "embedded-crl", "embedded-ocsp"
  // (carried by the signed file), "file-crl", "file-ocsp" (given by the
  // caller: the trust store's CRLs, --crl, --ocsp-response, a policy's
  // files), "download-crl", "download-ocsp", "not-needed" (the anchor), or
  // "none".
  std::string evidence;
  // Which one: the URL of a download or responder, "OCSP response N" for a
  // response given or embedded; empty otherwise.
  std::string source;
  // The deciding CRL's or OCSP response's thisUpdate and nextUpdate.
  std::optional<std::int64_t> thisUpdate;
  std::optional<std::int64_t> nextUpdate;
  // With "revoked": when and why (the CRL entry's or response's time, the
  // CRL entry's invalidityDate, the reason code of RFC 5280 5.3.1).
  std::optional<std::int64_t> revocationTime;
  std::optional<std::int64_t> invalidityDate;
  std::optional<int> reason;
  // With "unknown": what is missing, naming the certificate and its depth.
  std::string missing;
  // Whose path the certificate is on: "signer", or "timestamp authority"
  // for the path of the authority that stamped the file. The authority's
  // entries describe only: its revocation decides through the time-stamp.
  std::string path = "signer";
};

}  // namespace foundation::codesigning_verifier
