// Structural rules of RFC 5280 that OpenSSL 3.0's verifier does not enforce,
// checked on a path it has accepted. Each rule is its own function and only
// rejects what RFC 5280 forbids and real trust material (system roots,
// public and private code-signing and TLS chains, the PKITS valid paths)
// never does. Rules left out on purpose, because each breaks real roots or
// private PKIs: an authority key identifier on leaves, intermediates or
// cross-signed anchors; a subject key identifier on CAs; basicConstraints
// critical on anchors; serial numbers positive and at most 20 octets;
// nameConstraints or policyConstraints critical; a leading period in a
// dNSName constraint; no underscores in dNSNames.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace foundation::certificates::detail {

// Where a certificate sits on the path: depth 0 is the leaf, the last depth
// the trust anchor, everything between an intermediate.
struct PathPosition {
  std::size_t depth;
  bool leaf;
  bool anchor;
};

// One rule: the text of its failure, or nothing when `certificate` at
// `position` meets it.
using PathRule = std::optional<std::string> (*)(X509* certificate, const PathPosition& position);

// 1. Every certificate, the anchor included, has a non-empty issuer name.
std::optional<std::string> issuerNameIsNotEmpty(X509* certificate, const PathPosition& position);
// 2. Intermediates, the anchor, and a leaf that is a CA or may sign
// certificates or CRLs have a non-empty subject (RFC 5280 4.1.2.6).
std::optional<std::string> issuingSubjectIsNotEmpty(X509* certificate,
                                                    const PathPosition& position);
// 3. On the leaf and intermediates an empty subject requires a critical
// subjectAltName (RFC 5280 4.1.2.6, 4.2.1.6).
std::optional<std::string> emptySubjectHasCriticalAltName(X509* certificate,
                                                          const PathPosition& position);
// 4. A v3 anchor is a CA by basicConstraints (criticality not required;
// v1 and v2 anchors are exempt).
std::optional<std::string> anchorIsCa(X509* certificate, const PathPosition& position);
// 5. On the leaf and intermediates, keyCertSign requires cA=TRUE (RFC 5280
// 4.2.1.3).
std::optional<std::string> certificateSigningNeedsCa(X509* certificate,
                                                     const PathPosition& position);
// 6. Every certificate's extensions decode and none appears twice (RFC 5280
// 4.2); an extKeyUsage lists at least one purpose (4.2.1.12).
std::optional<std::string> extensionsAreWellFormed(X509* certificate, const PathPosition& position);
// 7. A leaf that is not a CA carries no nameConstraints (RFC 5280 4.2.1.10).
std::optional<std::string> nameConstraintsOnlyOnCas(X509* certificate,
                                                    const PathPosition& position);
// 8. The subjectAltName of the leaf and intermediates is not empty and its
// dNSName, rfc822Name and iPAddress names are well-formed (RFC 5280
// 4.2.1.6; name_syntax.hpp).
std::optional<std::string> altNamesAreWellFormed(X509* certificate, const PathPosition& position);

struct PathRuleFailure {
  std::size_t depth;
  std::string rule;  // the failed rule's text
};

// The rules above over `path` (leaf first, anchor last), from the leaf
// upwards, every rule for one certificate before the next; the first failure,
// or nothing. A path of one certificate is not checked.
std::optional<PathRuleFailure> checkPathRules(const std::vector<X509*>& path);

}  // namespace foundation::certificates::detail
