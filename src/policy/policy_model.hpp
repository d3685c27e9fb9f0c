// The content of a verification policy, as its parser leaves it: every value
// checked and written in one form (fingerprints upper-case without colons,
// extended key usages and policies as dotted OIDs, attribute names as
// OpenSSL's short names, times as nanoseconds since the epoch, UTC).
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier::policy {

// What one certificate position of a signer must carry. Every key given
// must match; within `sha256` and `policies` one entry suffices, of `eku`
// all must be listed by the certificate, of a name every attribute must be
// equal. Lists are sorted and hold no duplicates.
struct CertificatePins {
  std::vector<std::string> sha256;
  std::optional<std::map<std::string, std::string>> subject;
  std::optional<std::map<std::string, std::string>> issuer;
  std::vector<std::string> extendedKeyUsages;
  std::vector<std::string> policies;
};

// A point in time of a signer's window, both bounds belonging to it.
struct WindowBound {
  std::int64_t nanoseconds = 0;  // since the epoch, UTC
  std::string text;              // as canonical text: a date or an RFC 3339 time
};

// One [[signer]] table.
struct SignerRule {
  std::string name;  // as given, or "signer-N" (N from 1 in file order)
  bool named = false;
  std::optional<WindowBound> notBefore;
  std::optional<WindowBound> notAfter;
  std::optional<CertificatePins> leaf;
  std::optional<CertificatePins> intermediate;  // any certificate between leaf and root
  std::optional<CertificatePins> root;
};

enum class TimestampRequirement { Optional, Required };
// Off: not checked. Crl: a CRL for every certificate of the path, the
// anchor too. Ocsp: OCSP for a certificate that names a responder, a CRL
// for the others, nothing for the anchor. Any: either settles a
// certificate, nothing for the anchor.
enum class RevocationCheck { Off, Crl, Ocsp, Any };

struct Requirements {
  TimestampRequirement timestamp = TimestampRequirement::Optional;
  // false: a verified time-stamp neither extends a signer path that has
  // expired since the signing time nor a signer window that has closed
  // since; both must also hold now.
  bool timestampExtendsValidity = true;
  unsigned minRsaBits = 0;  // 0: none
  RevocationCheck revocation = RevocationCheck::Off;
  std::vector<std::string> crlFiles;   // as written in the policy
  std::vector<std::string> ocspFiles;  // as written in the policy
  bool download = false;
};

// A CRL file of the policy and its bytes, read when the policy was loaded.
struct CrlFile {
  std::string name;  // as written
  std::vector<unsigned char> bytes;
};

// An OCSP response of the policy (an ocsp_files entry, or one the caller
// added), read when the policy was loaded.
struct OcspFile {
  std::string name;  // as written; empty for a response the caller added
  std::vector<unsigned char> bytes;
};

struct PolicyModel {
  std::vector<SignerRule> signers;
  // [trust] roots: the files as written, and the certificates they hold
  // (read when the policy was loaded); no [trust] roots: use the caller's
  // trust store.
  std::vector<std::string> rootFiles;
  std::vector<foundation::certificates::X509Certificate> roots;
  Requirements requirements;
  std::vector<CrlFile> crls;
  std::vector<OcspFile> ocspResponses;
};

}  // namespace foundation::codesigning_verifier::policy
