// AttributePinningStrategy: order of the checks, any-of / all-of rules and
// the entries of every outcome.
#include <gtest/gtest.h>
#include <codesigning_verifier/errors.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pinning/attribute_pinning_strategy.hpp"
#include "pinning_test_certificates.hpp"

namespace foundation::codesigning_verifier {
namespace {

using zy::pinning_tests::toCertificate;
using zy::pinning_tests::X509Certificate;
using Position = CertificatePosition;

// The main leaf carries A and B. No certificate here carries C, so a rule that accepts only C has
// to fail.
constexpr const char* kPolicyA = "1.3.6.1.4.1.55555.2.1";
constexpr const char* kPolicyB = "1.3.6.1.4.1.55555.2.2";
constexpr const char* kPolicyC = "1.3.6.1.4.1.55555.2.3";
constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";

// A leaf with the policies A and B, the code-signing usage and a five-part
// subject; a root without policies or usages; a leaf without any of the
// three extensions beyond its subject; and a leaf whose subject has OU twice.
struct AttributeCertificates {
  // The order of these members matters: make() fills them by position in its return statement.
  zy::testing::Cert root;
  zy::testing::Cert leaf;
  zy::testing::Cert bareLeaf;
  zy::testing::Cert twoUnitLeaf;

  // The certificates are made on the first call and kept until the program ends, so all tests work
  // on the same four.
  static const AttributeCertificates& get() {
    static const AttributeCertificates certificates = make();
    return certificates;
  }

  static AttributeCertificates make() {
    auto rootOptions = zy::testing::CertOptions::rootCa();
    rootOptions.subject = {{"C", "US"}, {"O", "Root Org"}, {"OU", "www.root.example"}};
    // The root must exist before the leaves, because each of them is made with a pointer to it.
    const zy::testing::Cert root = zy::testing::makeCert(rootOptions);

    auto leafOptions = zy::testing::CertOptions::codeSigningLeaf();
    // O and CN deliberately hold the same value. A pattern that asks for this value under another
    // attribute name then shows that the name counts as well as the value.
    leafOptions.subject = {{"C", "DE"},
                           {"ST", "Bavaria"},
                           {"L", "Munich"},
                           {"O", "Example Corp"},
                           {"CN", "Example Corp"}};
    leafOptions.policies = {kPolicyA, kPolicyB};

    auto bareOptions = zy::testing::CertOptions::codeSigningLeaf();
    bareOptions.subject = {{"O", "Example Corp"}};
    // Removes the usages that the code-signing options bring along, so that the usage check has
    // nothing to find in this leaf.
    bareOptions.extendedKeyUsages.clear();

    auto twoUnitOptions = zy::testing::CertOptions::codeSigningLeaf();
    twoUnitOptions.subject = {{"O", "Example Corp"}, {"OU", "Unit one"}, {"OU", "Unit two"}};
    twoUnitOptions.policies = {kPolicyA};

    return {root, zy::testing::makeCert(leafOptions, &root),
            zy::testing::makeCert(bareOptions, &root),
            zy::testing::makeCert(twoUnitOptions, &root)};
  }
};

const AttributeCertificates& certs() { return AttributeCertificates::get(); }

// What verify did, as one comparable text: "status <error message>" or
// "throws '<what>' <error message>".
std::string outcome(AttributePinningStrategy& strategy, const std::optional<X509Certificate>& leaf,
                    const std::optional<X509Certificate>& root) {
  // A rejection can be returned as a status or thrown, with error code 21 in both cases. The
  // leading word keeps the two apart, so a test fails if one turns into the other. Exceptions of
  // other types are not caught and fail the test.
  try {
    return "status " + strategy.verify(leaf, root).getErrorMessage();
  } catch (const CodesigningException& e) {
    return std::string("throws '") + e.what() + "' " + e.getErrorMessage();
  }
}

using Setup = std::function<void(AttributePinningStrategy&)>;

// Everything of the root switched off, so that a case speaks about the leaf.
void skipRoot(AttributePinningStrategy& s) {
  // A check with no accepted values fails, for the root as for the leaf. Without these calls, a
  // case whose leaf passes would end in a rejection with CL=R.
  s.skipPolicyCheck(Position::Root)
      .skipExtendedKeyUsageCheck(Position::Root)
      .skipSubjectCheck(Position::Root);
}
// The leaf passes its policy and usage checks; the subject decides.
void leafPassesPolicyAndUsage(AttributePinningStrategy& s) {
  // Fits the two leaves that carry policy A. The bare leaf has neither policies nor usages and
  // would be rejected before its subject is looked at.
  s.addAcceptedPolicies(Position::Leaf, {kPolicyA})
      .addAcceptedExtendedKeyUsages(Position::Leaf, {kCodeSigning});
}

// One row of the table: how to configure a new strategy, which leaf to present and the exact text
// that outcome must return. The root is the same in every row.
struct Case {
  const char* what;
  Setup setup;
  // A pointer to member names the certificate without creating it; the loop applies it to the
  // shared set.
  zy::testing::Cert AttributeCertificates::*leaf;
  std::string expected;
};

// The text ends in a blank because nothing follows the colon when the error code is 0. The
// comparison is exact, so the blank must stay.
const std::string kAccepted = "status Error 0: ";

// In the expected texts ABP1 stands for a failed policy check, ABP2 for the usage check and ABP3
// for the subject check. CL tells leaf (L) from root (R), and PS repeats the strategy's name. The
// leaf's three checks run in this order before the root's, and the first failure ends the run.
TEST(AttributePinningStrategyTest, ChecksAndEntriesTable) {
  const Case cases[] = {
      {"new strategy fails at the leaf policy", [](AttributePinningStrategy&) {},
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"policy any-of: second policy accepted",
       [](AttributePinningStrategy& s) {
         // The leaf has A and B, the rule accepts B or C, and the shared B is enough.
         s.addAcceptedPolicies(Position::Leaf, {kPolicyB, kPolicyC})
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .skipSubjectCheck(Position::Leaf);
         skipRoot(s);
       },
       &AttributeCertificates::leaf, kAccepted},
      {"no accepted policy among the leaf's",
       [](AttributePinningStrategy& s) {
         s.addAcceptedPolicies(Position::Leaf, {kPolicyC});
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"leaf without policies fails the policy check",
       [](AttributePinningStrategy& s) {
         // A certificate without the extension is rejected as soon as policies are required; the
         // absence is not taken as a pass. The next case shows that only skipping the check lets
         // it through.
         s.addAcceptedPolicies(Position::Leaf, {kPolicyA, kPolicyB})
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .skipSubjectCheck(Position::Leaf);
         skipRoot(s);
       },
       &AttributeCertificates::bareLeaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"leaf without policies passes a skipped policy check",
       [](AttributePinningStrategy& s) {
         s.skipPolicyCheck(Position::Leaf)
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .skipSubjectCheck(Position::Leaf);
         skipRoot(s);
       },
       &AttributeCertificates::bareLeaf, kAccepted},
      {"wrong extended key usage",
       [](AttributePinningStrategy& s) {
         // The leaf's subject is left without accepted values, so it would fail too. ABP2 in the
         // result shows that the usage check comes first and ends the run.
         s.addAcceptedPolicies(Position::Leaf, {kPolicyA})
             .addAcceptedExtendedKeyUsages(Position::Leaf, {kTimeStamping});
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP2,CL=L,PS=ZEROD"},
      {"leaf without usages fails the usage check",
       [](AttributePinningStrategy& s) {
         s.skipPolicyCheck(Position::Leaf)
             .addAcceptedExtendedKeyUsages(Position::Leaf, {kCodeSigning})
             .skipSubjectCheck(Position::Leaf);
         skipRoot(s);
       },
       &AttributeCertificates::bareLeaf, "status Error 21: SL=ABP2,CL=L,PS=ZEROD"},
      {"no accepted subject at all",
       [](AttributePinningStrategy& s) {
         // No subject pattern is added at all, which rejects every subject. This differs from
         // adding one empty pattern, as the root cases below do to let the leaf pass.
         leafPassesPolicyAndUsage(s);
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP3,CL=L,PS=ZEROD"},
      {"policy and subject both fail: policy reported only",
       [](AttributePinningStrategy& s) {
         s.addAcceptedPolicies(Position::Leaf, {kPolicyC})
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .addAcceptedSubjects(Position::Leaf, {{{"O", "Someone else"}}});
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"failing leaf stops before a failing root",
       [](AttributePinningStrategy& s) { s.addAcceptedPolicies(Position::Leaf, {kPolicyC}); },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"root policy check fails after a passing leaf",
       [](AttributePinningStrategy& s) {
         leafPassesPolicyAndUsage(s);
         // The inner braces are one pattern without attributes. It has nothing to compare, so any
         // subject satisfies it.
         s.addAcceptedSubjects(Position::Leaf, {{}});
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=R,PS=ZEROD"},
      {"root usage check fails",
       [](AttributePinningStrategy& s) {
         leafPassesPolicyAndUsage(s);
         s.addAcceptedSubjects(Position::Leaf, {{}})
             .skipPolicyCheck(Position::Root)
             .addAcceptedExtendedKeyUsages(Position::Root, {kCodeSigning});
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP2,CL=R,PS=ZEROD"},
      {"root subject check fails",
       [](AttributePinningStrategy& s) {
         // The root's organisation is "Root Org". The small o in the pattern is the only
         // difference, and it is enough for a mismatch.
         leafPassesPolicyAndUsage(s);
         s.addAcceptedSubjects(Position::Leaf, {{}})
             .skipPolicyCheck(Position::Root)
             .skipExtendedKeyUsageCheck(Position::Root)
             .addAcceptedSubjects(Position::Root, {{{"O", "Root org"}}});
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP3,CL=R,PS=ZEROD"},
      {"leaf and root both pinned by attributes",
       [](AttributePinningStrategy& s) {
         // The leaf pattern names two of the five subject attributes and the root pattern all
         // three of its own; both ways are accepted.
         leafPassesPolicyAndUsage(s);
         s.addAcceptedSubjects(Position::Leaf, {{{"O", "Example Corp"}, {"CN", "Example Corp"}}})
             .skipPolicyCheck(Position::Root)
             .skipExtendedKeyUsageCheck(Position::Root)
             .addAcceptedSubjects(Position::Root,
                                  {{{"C", "US"}, {"O", "Root Org"}, {"OU", "www.root.example"}}});
       },
       &AttributeCertificates::leaf, kAccepted},
      {"everything skipped accepts",
       [](AttributePinningStrategy& s) {
         s.skipPolicyCheck(Position::Leaf)
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .skipSubjectCheck(Position::Leaf);
         skipRoot(s);
       },
       &AttributeCertificates::bareLeaf, kAccepted},
      {"duplicate policy and subject change nothing",
       [](AttributePinningStrategy& s) {
         // Policy C is added three times, twice in one call and once more in a second, and the
         // result is the same as with a single C. The subject would match, but the policy check
         // has already failed.
         s.addAcceptedPolicies(Position::Leaf, {kPolicyC, kPolicyC})
             .addAcceptedPolicies(Position::Leaf, {kPolicyC})
             .skipExtendedKeyUsageCheck(Position::Leaf)
             .addAcceptedSubjects(Position::Leaf,
                                  {{{"O", "Example Corp"}}, {{"O", "Example Corp"}}});
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
      {"records of other positions are never read",
       [](AttributePinningStrategy& s) {
         // A position that is neither leaf nor root. If its skips also applied to the leaf, the
         // policy check would not fail; ABP1 shows that the leaf still has its own empty record.
         const auto other = static_cast<Position>(7);
         s.skipPolicyCheck(other).skipExtendedKeyUsageCheck(other).skipSubjectCheck(other);
         skipRoot(s);
       },
       &AttributeCertificates::leaf, "status Error 21: SL=ABP1,CL=L,PS=ZEROD"},
  };
  for (const Case& c : cases) {
    // Each case needs a new strategy, because accepted values add up and skips stay in force from
    // one call to the next.
    AttributePinningStrategy strategy("ZEROD");
    c.setup(strategy);
    EXPECT_EQ(outcome(strategy, toCertificate(certs().*c.leaf), toCertificate(certs().root)),
              c.expected)
        << c.what;
  }
}

// Any-of over patterns, all-of within a pattern, exact bytes for values.
TEST(AttributePinningStrategyTest, SubjectPatternsTable) {
  struct SubjectCase {
    const char* what;
    // The outer list holds alternatives, and each inner list holds attribute and value pairs that
    // must all match. That is why {{"O", "Nope"}} beside {{"CN", "Example Corp"}} is accepted,
    // while the same two pairs in one pattern would not be.
    std::vector<SubjectPattern> patterns;
    bool accepted;
  };
  const SubjectCase cases[] = {
      {"one attribute, further ones ignored", {{{"O", "Example Corp"}}}, true},
      {"all five attributes",
       {{{"C", "DE"},
         {"ST", "Bavaria"},
         {"L", "Munich"},
         {"O", "Example Corp"},
         {"CN", "Example Corp"}}},
       true},
      {"two attributes, one wrong", {{{"O", "Example Corp"}, {"CN", "Other"}}}, false},
      {"value differs in case", {{{"O", "example corp"}}}, false},
      {"value has a trailing blank", {{{"O", "Example Corp "}}}, false},
      {"value is a prefix", {{{"O", "Example"}}}, false},
      {"attribute the subject lacks", {{{"OU", "Example Corp"}}}, false},
      {"attribute name in other case", {{{"o", "Example Corp"}}}, false},
      {"empty pattern matches anything", {{}}, true},
      {"second pattern matches", {{{"O", "Nope"}}, {{"CN", "Example Corp"}}}, true},
      {"no pattern matches", {{{"O", "Nope"}}, {{"CN", "Nope"}}}, false},
  };
  for (const SubjectCase& c : cases) {
    AttributePinningStrategy strategy("ABPAP");
    // The policy and usage checks must pass first, otherwise the run would end before the patterns
    // are used and each case would report ABP1 or ABP2.
    leafPassesPolicyAndUsage(strategy);
    strategy.addAcceptedSubjects(Position::Leaf, c.patterns);
    skipRoot(strategy);
    EXPECT_EQ(outcome(strategy, toCertificate(certs().leaf), toCertificate(certs().root)),
              c.accepted ? kAccepted : "status Error 21: SL=ABP3,CL=L,PS=ABPAP")
        << c.what;
  }
}

// An attribute that occurs twice in a subject cannot be pinned: neither of
// its values matches.
TEST(AttributePinningStrategyTest, RepeatedSubjectAttributeNeverMatches) {
  // Both values are tried on their own, so the test would notice if either the first or the last
  // occurrence were used. The O attribute in the pattern matches, which leaves OU as the only
  // reason for the rejection.
  for (const char* unit : {"Unit one", "Unit two"}) {
    AttributePinningStrategy strategy("ABPZY");
    leafPassesPolicyAndUsage(strategy);
    strategy.addAcceptedSubjects(Position::Leaf, {{{"O", "Example Corp"}, {"OU", unit}}});
    skipRoot(strategy);
    EXPECT_EQ(outcome(strategy, toCertificate(certs().twoUnitLeaf), toCertificate(certs().root)),
              "status Error 21: SL=ABP3,CL=L,PS=ABPZY")
        << unit;
  }
}

TEST(AttributePinningStrategyTest, AbsentCertificatesThrowABP4) {
  AttributePinningStrategy strategy("ZEROD");
  // Every check is skipped, so nothing but the missing certificate can cause the result. Skipping
  // the checks does not make a certificate optional.
  strategy.skipPolicyCheck(Position::Leaf)
      .skipExtendedKeyUsageCheck(Position::Leaf)
      .skipSubjectCheck(Position::Leaf);
  skipRoot(strategy);
  const X509Certificate leaf = toCertificate(certs().leaf);
  const X509Certificate root = toCertificate(certs().root);
  EXPECT_EQ(outcome(strategy, std::nullopt, root), "throws '' Error 21: SL=ABP4,CL=L");
  EXPECT_EQ(outcome(strategy, leaf, std::nullopt), "throws '' Error 21: SL=ABP4,CL=R");
  // Both missing certificates are named in a single message, unlike the checks, which stop at the
  // first failure.
  EXPECT_EQ(outcome(strategy, std::nullopt, std::nullopt), "throws '' Error 21: SL=ABP4,CL=L,CL=R");
  // The same strategy accepts once both certificates are there, so the earlier exceptions have
  // left its rules intact.
  EXPECT_EQ(outcome(strategy, leaf, root), kAccepted);
}

// A certificate the service cannot read is a rejection (code 21), never a
// pass and never the service's own exception.
TEST(AttributePinningStrategyTest, UnreadableCertificateThrowsABP6ThenABP5) {
  AttributePinningStrategy rootSubjectRead("ZEROD");
  // The default-constructed certificate counts as present, so this is not the ABP4 case. Five of
  // the six checks are skipped, which leaves the root's subject as the only thing to be read. The
  // empty pattern would match any subject, but the subject must be read first, and that is where
  // it fails.
  rootSubjectRead.skipPolicyCheck(Position::Leaf)
      .skipExtendedKeyUsageCheck(Position::Leaf)
      .skipSubjectCheck(Position::Leaf)
      .skipPolicyCheck(Position::Root)
      .skipExtendedKeyUsageCheck(Position::Root)
      .addAcceptedSubjects(Position::Root, {{}});
  EXPECT_EQ(outcome(rootSubjectRead, toCertificate(certs().leaf), X509Certificate()),
            "throws '' Error 21: SL=ABP6 SL=ABP5,CL=R");

  AttributePinningStrategy leafPolicyRead("ZEROD");
  // The leaf's policy check is the first to run, so no other rule is needed: the attempt to read
  // the policies already throws.
  leafPolicyRead.addAcceptedPolicies(Position::Leaf, {kPolicyA});
  EXPECT_EQ(outcome(leafPolicyRead, X509Certificate(), toCertificate(certs().root)),
            "throws '' Error 21: SL=ABP6 SL=ABP5,CL=L");

  // All checks of the leaf skipped: the empty leaf is never asked anything.
  AttributePinningStrategy allSkipped("ZEROD");
  allSkipped.skipPolicyCheck(Position::Leaf)
      .skipExtendedKeyUsageCheck(Position::Leaf)
      .skipSubjectCheck(Position::Leaf);
  skipRoot(allSkipped);
  EXPECT_EQ(outcome(allSkipped, X509Certificate(), toCertificate(certs().root)), kAccepted);
}

// Each call must return the strategy itself and not a copy, or the later calls of a chain would
// change an object that is then thrown away. Empty lists are valid arguments.
TEST(AttributePinningStrategyTest, OperationsChainOnTheSameStrategy) {
  AttributePinningStrategy strategy("N");
  EXPECT_EQ(&strategy.addAcceptedPolicies(Position::Leaf, {}), &strategy);
  EXPECT_EQ(&strategy.addAcceptedExtendedKeyUsages(Position::Leaf, {}), &strategy);
  EXPECT_EQ(&strategy.addAcceptedSubjects(Position::Leaf, {}), &strategy);
  EXPECT_EQ(&strategy.skipPolicyCheck(Position::Root), &strategy);
  EXPECT_EQ(&strategy.skipExtendedKeyUsageCheck(Position::Root), &strategy);
  EXPECT_EQ(&strategy.skipSubjectCheck(Position::Root), &strategy);
  EXPECT_EQ(strategy.getName(), "N");
}

}  // namespace
}  // namespace foundation::codesigning_verifier
