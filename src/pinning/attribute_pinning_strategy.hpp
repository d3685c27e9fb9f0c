// AttributePinningStrategy: recognises a publisher by the policies, extended
// key usages and subject of its leaf and root certificates.
#pragma once

#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/status.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace foundation::codesigning_verifier {

// CertificatePosition: the certificate a requirement record applies to.
enum class CertificatePosition : std::int32_t {
  Leaf = 0,  // the signer certificate
  Root = 1,  // the root of the validated chain
};

// A subject pattern: attribute short name ("C", "ST", "L", "O", "OU", "CN")
// to the exact value required.
using SubjectPattern = std::unordered_map<std::string, std::string>;

// AttributeRequirements: what one position must carry. A new record accepts
// nothing: each check needs accepted values or its skip flag.
struct AttributeRequirements {
  std::set<std::string> acceptedPolicies;           // dotted OIDs
  std::set<std::string> acceptedExtendedKeyUsages;  // dotted OIDs
  std::vector<SubjectPattern> acceptedSubjects;     // alternatives, any-of
  bool skipPolicyCheck = false;
  bool skipExtendedKeyUsageCheck = false;
  bool skipSubjectCheck = false;
};

// AttributePinningStrategy checks the leaf and then the root, each with the
// policy check (any certificate policy in the accepted set), the extended
// key usage check (likewise) and the subject check (some accepted pattern
// whose every attribute is in the subject with exactly the same bytes), in
// this order, stopping at the first failure. All rejections use code 21:
//
// | leaf and/or root absent        | throws, ("SL" ABP4, "CL" L if no leaf, "CL" R if no root)
// | policy check fails             | status, ("SL" ABP1, "CL" position, "PS" name)
// | extended key usage check fails | status, ("SL" ABP2, "CL" position, "PS" name)
// | subject check fails            | status, ("SL" ABP3, "CL" position, "PS" name)
// | X509CertificateException       | throws, ("SL" ABP6) then ("SL" ABP5, "CL" position)
// | other CodesigningException     | its entries, then ("SL" ABP5, "CL" position)
//
// A failing leaf stops the verification: the root is not examined. Other
// exceptions pass through unchanged.
//
// The requirement operations are used while a profile is built, before the
// strategy is shared; each changes only the record of its position and
// returns the strategy so calls chain.
class AttributePinningStrategy : public IPinningStrategy {
 public:
  // Records for Leaf and Root exist from the start, both accepting nothing.
  explicit AttributePinningStrategy(const std::string& name);

  // Inserts into the accepted set; duplicates collapse.
  AttributePinningStrategy& addAcceptedPolicies(CertificatePosition position,
                                                const std::vector<std::string>& policies);
  AttributePinningStrategy& addAcceptedExtendedKeyUsages(
      CertificatePosition position, const std::vector<std::string>& extendedKeyUsages);
  // Appends copies of the patterns, in order.
  AttributePinningStrategy& addAcceptedSubjects(CertificatePosition position,
                                                const std::vector<SubjectPattern>& subjects);
  AttributePinningStrategy& skipPolicyCheck(CertificatePosition position);
  AttributePinningStrategy& skipExtendedKeyUsageCheck(CertificatePosition position);
  AttributePinningStrategy& skipSubjectCheck(CertificatePosition position);

  CodesigningVerificationStatus verify(
      std::optional<foundation::certificates::X509Certificate> leaf,
      std::optional<foundation::certificates::X509Certificate> root) override;
  std::string getName() override;

 private:
  AttributeRequirements& requirementsOf(CertificatePosition position);
  CodesigningVerificationStatus checkPosition(
      CertificatePosition position, const foundation::certificates::X509Certificate& certificate);

  std::string name_;
  std::map<CertificatePosition, AttributeRequirements> requirements_;
};

}  // namespace foundation::codesigning_verifier
