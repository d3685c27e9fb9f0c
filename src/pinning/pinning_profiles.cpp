// createPinningVerifier: the three built-in pinning profiles.
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/codes.hpp"
#include "pinning/attribute_pinning_strategy.hpp"
#include "pinning/fingerprint_pinning_strategy.hpp"
#include "pinning/skip_pinning_strategy.hpp"
#include "stores/default_test_certificates.hpp"
#include "stores/publisher_identity.hpp"

namespace foundation::codesigning_verifier {

namespace {

using Strategies = std::vector<std::shared_ptr<IPinningStrategy>>;
using Subjects = std::vector<SubjectPattern>;
using Position = CertificatePosition;

// id-kp-codeSigning (RFC 5280, 4.2.1.12), shared by "ZEROD" and "ABPAP".
const std::string kCodeSigningUsage = "1.3.6.1.5.5.7.3.3";
// CA/Browser Forum code-signing and EV code-signing certificate policies.
constexpr char kCabForumCodeSigningPolicy[] = "2.23.140.1.4.1";
constexpr char kCabForumEvCodeSigningPolicy[] = "2.23.140.1.3";
// Apple's certificate policy.
constexpr char kApplePolicy[] = "1.2.840.113635.100.5.1";

// The root self-signature check in PinningVerifier::verify still applies to this profile: a root
// that is present but not self-signed ends in code 21, while an absent root skips that check and
// is accepted.
PinningVerifier skipProfile() {
  return PinningVerifier(Strategies{std::make_shared<SkipPinningStrategy>()},
                         PinningID::SkipPinning);
}

// Both default stores go into one strategy, the first at construction and the second right after.
// The verifier's list therefore has one entry, and a rejection is reported once under "FP" instead
// of once for each store.
PinningVerifier fingerprintProfile() {
  auto strategy = std::make_shared<FingerprintPinningStrategy>(defaultZYFingerprintStore(), "FP");
  strategy->addFingerprints(defaultZYBinaryFingerprintStore());
  return PinningVerifier(Strategies{strategy}, PinningID::FingerprintPinning);
}

// Signer certificates issued to the publisher under DigiCert's public
// code-signing hierarchy.
std::shared_ptr<IPinningStrategy> digiCertStrategy() {
  auto strategy = std::make_shared<AttributePinningStrategy>("ZEROD");
  strategy->addAcceptedPolicies(Position::Leaf,
                                {kCabForumCodeSigningPolicy, kCabForumEvCodeSigningPolicy});
  strategy->addAcceptedExtendedKeyUsages(Position::Leaf, {kCodeSigningUsage});
  // The outer braces make a list of one subject pattern and the inner ones hold its five
  // attributes. A further accepted subject belongs in the list as a second pattern; another
  // attribute line here would change this pattern instead. O and CN carry the same company name.
  strategy->addAcceptedSubjects(Position::Leaf, Subjects{{
                                                    {"C", publisher::kCountry},
                                                    {"ST", publisher::kState},
                                                    {"L", publisher::kTown},
                                                    {"O", publisher::kCompany},
                                                    {"CN", publisher::kCompany},
                                                }});
  // Root certificates often carry neither certificate policies nor extended key usages, so both
  // checks are switched off explicitly and the root is described by its subject alone.
  strategy->skipPolicyCheck(Position::Root);
  strategy->skipExtendedKeyUsageCheck(Position::Root);
  // No common name: any DigiCert root with these attributes will do.
  strategy->addAcceptedSubjects(Position::Root, Subjects{{
                                                    {"C", "US"},
                                                    {"O", "DigiCert Inc"},
                                                    {"OU", publisher::kDigiCertSiteHost},
                                                }});
  // Setup ends here: once the strategy is in a PinningVerifier, that class only calls getName()
  // and verify() on it.
  return strategy;
}

// The publisher's Apple Developer ID certificates.
std::shared_ptr<IPinningStrategy> appleStrategy() {
  auto strategy = std::make_shared<AttributePinningStrategy>("ABPAP");
  strategy->addAcceptedPolicies(Position::Leaf, {kApplePolicy});
  strategy->addAcceptedExtendedKeyUsages(Position::Leaf, {kCodeSigningUsage});
  // Unlike the DigiCert leaf pattern, this one has no ST or L and adds OU, where Developer ID
  // certificates carry the team identifier.
  strategy->addAcceptedSubjects(Position::Leaf, Subjects{{
                                                    {"C", publisher::kCountry},
                                                    {"O", publisher::kCompany},
                                                    {"OU", publisher::kAppleTeamId},
                                                    {"CN", publisher::kDeveloperIdCommonName},
                                                }});
  // The policy check stays on at the root.
  strategy->addAcceptedPolicies(Position::Root, {kApplePolicy});
  // Only the usage check is off here, while the other two attribute strategies switch off both
  // root checks, so their root setup can't be copied over this one.
  strategy->skipExtendedKeyUsageCheck(Position::Root);
  strategy->addAcceptedSubjects(Position::Root, Subjects{{
                                                    {"C", "US"},
                                                    {"O", "Apple Inc."},
                                                    {"OU", "Apple Certification Authority"},
                                                }});
  return strategy;
}

// The publisher's own signing hierarchy, pinned by the test-certificate
// library. Each value is fetched just before it is added; without the
// library every collection is empty and the strategy accepts no leaf.
std::shared_ptr<IPinningStrategy> ownHierarchyStrategy() {
  const DefaultTestCertificates& testCertificates = DefaultTestCertificates::instance();
  auto strategy = std::make_shared<AttributePinningStrategy>("ABPZY");
  // The type given to getData has to fit the call it feeds: string lists for policies and usages,
  // subject patterns for names.
  strategy->addAcceptedPolicies(Position::Leaf,
                                testCertificates.getData<std::vector<std::string>>("abplcp1"));
  strategy->addAcceptedExtendedKeyUsages(
      Position::Leaf, testCertificates.getData<std::vector<std::string>>("abpleku1"));
  strategy->addAcceptedSubjects(Position::Leaf, testCertificates.getData<Subjects>("abplrdn1"));
  strategy->skipPolicyCheck(Position::Root);
  strategy->skipExtendedKeyUsageCheck(Position::Root);
  // With the two checks above off, the subject patterns are what is left to describe the root, and
  // they too come from the library.
  strategy->addAcceptedSubjects(Position::Root, testCertificates.getData<Subjects>("abprrdn1"));
  return strategy;
}

// If "ZEROD" rejects and "ABPAP" accepts, "ABPZY" is not run and the caller gets the status of
// "ABPAP" without the entries of "ZEROD". When all three reject, their entries are gathered in
// list order, each tagged with its strategy's name.
PinningVerifier attributeProfile() {
  // Built and handed over in this order; the first that accepts decides.
  auto zerod = digiCertStrategy();
  auto abpap = appleStrategy();
  // Built up front even when an earlier strategy will accept, so the test-certificate lookups run
  // each time this profile is created.
  auto abpzy = ownHierarchyStrategy();
  return PinningVerifier(Strategies{zerod, abpap, abpzy}, PinningID::AttributePinning);
}

}  // namespace

PinningVerifier createPinningVerifier(PinningID pinningID) {
  switch (pinningID) {
    case PinningID::FingerprintPinning:
      return fingerprintProfile();
    case PinningID::AttributePinning:
      return attributeProfile();
    case PinningID::SkipPinning:
      return skipProfile();
  }
  throw CodesigningException(
      "No function associated with: " + std::to_string(static_cast<std::int32_t>(pinningID)),
      code(Code::PinningFailed));
}

}  // namespace foundation::codesigning_verifier
