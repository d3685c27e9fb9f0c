// OCSP evidence in chain validation: responses given by the caller, judged
// case by case, and responses fetched from a real `openssl ocsp` responder
// process that the test starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocations.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ocsp_responder.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

using Status = fc::CertificateChainStatus;

// A responder certificate issued by `issuer`.
zt::Cert responderCert(const zt::Cert& issuer, const std::string& name, bool ocspSigning,
                       bool noCheck, int keyIndex, const std::string& serialHex = "") {
  // The two flags are independent, so a case can take away the signing purpose or the no-check
  // mark while the rest of the responder stays correct.
  zt::CertOptions o;
  o.subject = {{"CN", name}};
  // A key of its own, so that a response signed by the responder cannot be mistaken for one signed
  // by the CA.
  o.keyIndex = keyIndex;
  // Cases fix the serial where the responder's own revocation is looked up, so that a CRL can list
  // exactly that number.
  o.serialHex = serialHex;
  o.keyUsage = zt::KeyUsage{zt::kDigitalSignature, true};
  if (ocspSigning) {
    // Marks the certificate as a delegated OCSP signer. A CA that answers for its own certificates
    // does not need this; another signer does.
    o.extendedKeyUsages = {zt::oid::kOcspSigning};
  }
  if (noCheck) {
    // Tells the client not to look up the revocation status of the responder itself. Without it,
    // that status has to be settled by other evidence, which several cases below do or fail to do.
    o.rawExtensions.push_back({zt::oid::kOcspNoCheck, false, {0x05, 0x00}});
  }
  return zt::makeCert(o, &issuer);
}

// Root -> intermediate -> leaf; the leaf names a responder (which nobody
// asks unless downloads are on); the root's CRL, clean, settles the
// intermediate.
struct Pki {
  // The default URL just has to be present: naming a responder makes OCSP the deciding source for
  // the leaf, and validate() does not download unless told to.
  explicit Pki(const std::string& responderUrl = "http://127.0.0.1:9/",
               const std::string& leafSerial = "") {
    zt::HierarchyOptions o;
    o.leaf.ocspResponderUrl = responderUrl;
    o.leaf.serialHex = leafSerial;
    // Replaces the placeholder from the member initialiser. The options must be complete by now,
    // because URL and serial are signed into the leaf.
    h = zt::makeHierarchy(o);
  }
  // Reads the hierarchy on each call, so it follows along when a test exchanges the intermediates
  // afterwards.
  const zt::Cert& issuer() const { return h.intermediates[0]; }

  // Revoked certificates are allowed by default. A revocation then ends as Valid and has to be
  // read from the tolerated revocations; a test that wants the Revoked status passes No.
  fc::CertificateValidationResults validate(
      fc::RevocationSource source, std::vector<zt::Bytes> responses, std::vector<zt::Crl> crls = {},
      bool download = false,
      fc::AllowRevokedCertificate allowRevoked = fc::AllowRevokedCertificate::Yes) const {
    // Store, chain and evidence are built anew per call, so one Pki can be validated repeatedly
    // without evidence carrying over.
    fc::TrustStore store;
    store.addCertificate(fc::X509Certificate(h.root.der()));
    // Always present, so the intermediate is settled and the result depends on the evidence for
    // the leaf.
    store.addCRL(zt::makeCrl(h.root).der);
    for (const zt::Crl& crl : crls) {
      store.addCRL(crl.der);
    }
    fc::X509CertificateChain chain;
    chain.add(fc::X509Certificate(issuer().der()));
    auto evidence = std::make_shared<fc::RevocationEvidence>();
    evidence->source = source;
    evidence->ocspResponses = std::move(responses);
    // The evidence travels with the options, not with the store. Revocation checking is switched
    // on through the CRL flag even where OCSP is the source.
    const fc::CertificateValidationOptions options = fc::withRevocationEvidence(
        fc::CertificateValidationOptions(
            fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No, allowRevoked,
            fc::CheckCRL::Yes, download ? fc::DownloadCRL::Yes : fc::DownloadCRL::No),
        evidence);
    return fc::X509Certificate(h.leaf.der()).validateCertificate(chain, options, store);
  }

  // A throwaway value, as the constructor body assigns the real hierarchy once it has put the
  // options together.
  zt::Hierarchy h{zt::Hierarchy{zt::makeCert(zt::CertOptions::rootCa()), {}, zt::makeCert({})}};
};

// Evidence is produced by functions that take the Pki, because responses and CRLs must be signed
// by the very CA that issued the leaf of the running test.
struct ResponseCase {
  const char* name;
  // The responses given and the CRLs added beside the root's.
  std::function<std::vector<zt::Bytes>(const Pki&)> responses;
  // Added to the store. With OCSP as the source these do not settle the leaf; they serve to settle
  // a delegated responder.
  std::function<std::vector<zt::Crl>(const Pki&)> crls;
  Status expected;
  // Not read for rows that expect Valid, which leave it empty.
  const char* messagePart;  // for failures: a part of the text
};

std::vector<zt::Crl> noCrls(const Pki&) { return {}; }

// Builds a response about the leaf under its real issuer, with the signer chosen freely. With
// default options it says good and is current, so a case changes just the property it is about.
zt::Bytes signedBy(const Pki& p, const zt::Cert& responder, zt::OcspOptions o = {}) {
  return zt::makeOcspResponse(p.h.leaf, p.issuer(), responder, o);
}

class OcspResponses : public ::testing::TestWithParam<ResponseCase> {};

// Each case hands in one response that must either count or be refused for a stated reason.
// Besides the reason, a failure must name the certificate that was left without evidence.
TEST_P(OcspResponses, CountOnlyWhenForTheCertificateAuthorisedAndCurrent) {
  const Pki pki;
  const ResponseCase& c = GetParam();
  const fc::CertificateValidationResults results =
      pki.validate(fc::RevocationSource::Ocsp, c.responses(pki), c.crls(pki));
  EXPECT_EQ(results.getCertificateChainStatus(), c.expected) << results.getMessage();
  if (c.expected != Status::Valid) {
    EXPECT_NE(results.getMessage().find(c.messagePart), std::string::npos) << results.getMessage();
    EXPECT_NE(
        results.getMessage().find("no usable OCSP response for "
                                  "\"CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE\": "),
        std::string::npos)
        << results.getMessage();
  } else {
    // Revoked certificates are allowed here, so Valid alone could also mean that a revocation was
    // let pass. An empty list rules that out.
    EXPECT_TRUE(fc::getToleratedRevocations(results).empty());
  }
}

// Taken once at program start. Tests that compare times exactly derive both sides from it; times
// from fromNow are read later and are used with a margin.
const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));

INSTANTIATE_TEST_SUITE_P(
    Cases, OcspResponses,
    ::testing::Values(
        ResponseCase{"IssuerSignsGood",
                     [](const Pki& p) { return std::vector<zt::Bytes>{signedBy(p, p.issuer())}; },
                     noCrls, Status::Valid, ""},
        ResponseCase{"DelegatedWithNoCheck",
                     [](const Pki& p) {
                       // The responder has both the signing purpose and the no-check mark, so no
                       // CRL is needed to accept it.
                       return std::vector<zt::Bytes>{
                           signedBy(p, responderCert(p.issuer(), "Responder", true, true, 30))};
                     },
                     noCrls, Status::Valid, ""},
        ResponseCase{"DelegatedCheckedAgainstItsIssuersCrl",
                     [](const Pki& p) {
                       // The no-check mark is missing, so the responder's own status matters. The
                       // clean CRL of its issuer supplies it.
                       return std::vector<zt::Bytes>{signedBy(
                           p, responderCert(p.issuer(), "Checked", true, false, 31, "7001"))};
                     },
                     [](const Pki& p) { return std::vector{zt::makeCrl(p.issuer())}; },
                     Status::Valid, ""},
        ResponseCase{"DelegatedItselfRevoked",
                     [](const Pki& p) {
                       return std::vector<zt::Bytes>{signedBy(
                           p, responderCert(p.issuer(), "Checked", true, false, 31, "7002"))};
                     },
                     [](const Pki& p) {
                       // Lists the responder's serial 7002, not the leaf's. The leaf itself is not
                       // revoked, so the answer is unknown and not Revoked: a revoked responder
                       // proves nothing either way.
                       return std::vector{
                           zt::makeCrl(p.issuer(), std::vector<std::string>{"7002"})};
                     },
                     Status::RevocationUnknown,
                     "its responder's own status is not established: certificate revoked"},
        ResponseCase{"DelegatedWithoutNoCheckAndNoCrl",
                     [](const Pki& p) {
                       // Neither a mark nor a CRL settles this responder, so the good response it
                       // signed cannot be used.
                       return std::vector<zt::Bytes>{signedBy(
                           p, responderCert(p.issuer(), "Checked", true, false, 31, "7003"))};
                     },
                     noCrls, Status::RevocationUnknown, "unable to get certificate CRL"},
        ResponseCase{"ResponderWithoutOcspSigning",
                     [](const Pki& p) {
                       // The no-check mark is present, which leaves the missing signing purpose as
                       // the one defect.
                       return std::vector<zt::Bytes>{
                           signedBy(p, responderCert(p.issuer(), "No EKU", false, true, 32))};
                     },
                     noCrls, Status::RevocationUnknown,
                     "signed by a responder without id-kp-OCSPSigning"},
        ResponseCase{"ResponderOfAnotherCa",
                     [](const Pki& p) {
                       // A proper responder, but of the root. The leaf was issued by the
                       // intermediate, and authority to answer for it does not come down from a CA
                       // higher up.
                       return std::vector<zt::Bytes>{signedBy(
                           p, responderCert(p.h.root, "Root's responder", true, true, 33))};
                     },
                     noCrls, Status::RevocationUnknown,
                     "signed by a responder the certificate's issuer did not issue"},
        ResponseCase{"AnotherSerial",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // The signature and times are fine, but the response is about another
                       // serial. It is counted as an answer for other certificates, so it neither
                       // clears nor revokes the leaf.
                       o.serialHexOverride = "0BADBEEF";
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown,
                     "1 given OCSP response(s) answer for other certificates"},
        ResponseCase{"Stale",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       o.thisUpdate = zt::Time::fromNow(-2 * zt::kDay);
                       // An hour past its end, which is far more than the clock skew allowed for.
                       o.nextUpdate = zt::Time::fromNow(-3600);
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown, "is not current at"},
        ResponseCase{"NextUpdateWithinTheSkew",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       o.thisUpdate = zt::Time::fromNow(-zt::kDay);
                       // Two minutes past its end and still accepted, as clocks may differ a
                       // little. The refused cases start at 420 seconds, so the allowance can be
                       // neither below 120 nor as much as 420.
                       o.nextUpdate = zt::Time::fromNow(-120);
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::Valid, ""},
        ResponseCase{"ThisUpdateBeyondTheSkew",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // Dated seven minutes ahead. The allowance works in this direction too, but
                       // does not reach that far.
                       o.thisUpdate = zt::Time::fromNow(420);
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown, "is not current at"},
        ResponseCase{"NoNextUpdateJustMade",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // Without nextUpdate a response has no end of its own, so its age is what
                       // is judged. A fresh one counts.
                       o.nextUpdate.reset();
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::Valid, ""},
        ResponseCase{"NoNextUpdateOlderThanTheSkew",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // Seven minutes old with no nextUpdate, and refused. The same age would be
                       // harmless in a response that states its end.
                       o.thisUpdate = zt::Time::fromNow(-420);
                       o.nextUpdate.reset();
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown, "no nextUpdate"},
        ResponseCase{"Unknown",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // A properly signed and current response that settles nothing: unknown must
                       // not be read as good.
                       o.status = zt::OcspStatus::Unknown;
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown,
                     "the given OCSP response 1 says the status is unknown"},
        ResponseCase{"SignatureSpoiled",
                     [](const Pki& p) {
                       zt::OcspOptions o;
                       // All the statements stay as they were in the good case, so the signature
                       // check alone can refuse it.
                       o.spoilSignature = true;
                       return std::vector<zt::Bytes>{signedBy(p, p.issuer(), o)};
                     },
                     noCrls, Status::RevocationUnknown, "its signature does not verify"},
        ResponseCase{"NotAnOcspResponse",
                     [](const Pki&) {
                       // Unreadable input has to end as a status with a message, not as an
                       // exception out of validation.
                       return std::vector<zt::Bytes>{zt::Bytes{0x04, 0x01, 0x00}};
                     },
                     noCrls, Status::RevocationUnknown, "not a DER OCSP response"}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// Covers both settings for revoked certificates: tolerated with details kept, then refused.
TEST(OcspRevocation, RevokedIsLetPassWithItsTimeAndReasonOrFails) {
  const Pki pki;
  struct Row {
    const char* name;
    int reason;
  };
  for (const Row row : {Row{"keyCompromise", 1}, Row{"certificateHold", 6}}) {
    SCOPED_TRACE(row.name);
    zt::OcspOptions o;
    o.status = zt::OcspStatus::Revoked;
    // Built from the same kNow as the expectation below, so that the two can be compared for
    // equality to the second.
    o.revocationTime = zt::Time::at(static_cast<std::time_t>(kNow - 7200));
    o.reason = row.reason;
    const auto results = pki.validate(fc::RevocationSource::Ocsp, {signedBy(pki, pki.issuer(), o)});
    // Valid although revoked, because validate() allows it by default. The details below are then
    // the only trace of the revocation.
    ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
    const auto revocations = fc::getToleratedRevocations(results);
    // An ASSERT, since the lines below index the first element.
    ASSERT_EQ(revocations.size(), 1u);
    // Depth counts from the leaf, which is 0.
    EXPECT_EQ(revocations[0].depth, 0);
    EXPECT_EQ(revocations[0].effectiveTime(), kNow - 7200);
    EXPECT_EQ(revocations[0].reason, row.reason);
  }

  zt::OcspOptions revoked;
  revoked.status = zt::OcspStatus::Revoked;
  // The empty CRL list and the false are spelled out just to reach the last parameter, which turns
  // tolerance off.
  const auto refused =
      pki.validate(fc::RevocationSource::Ocsp, {signedBy(pki, pki.issuer(), revoked)}, {}, false,
                   fc::AllowRevokedCertificate::No);
  EXPECT_EQ(refused.getCertificateChainStatus(), Status::Revoked);
  // Given responses are numbered from 1 in messages, so the caller can tell which one decided.
  EXPECT_EQ(refused.getMessage(), "certificate revoked (the given OCSP response 1)");
}

// A certificate once revoked must not be cleared by choosing a friendlier source, so a single
// revoking statement outweighs good ones regardless of order or kind.
TEST(OcspRevocation, RevokedWinsOverGoodFromAnySource) {
  const Pki pki;
  zt::OcspOptions revoked;
  revoked.status = zt::OcspStatus::Revoked;
  revoked.reason = 4;
  const zt::Bytes good = signedBy(pki, pki.issuer());
  const zt::Bytes bad = signedBy(pki, pki.issuer(), revoked);
  // Two responses, either order; and a clean CRL beside a revoking response.
  for (const auto& responses : {std::vector{good, bad}, std::vector{bad, good}}) {
    // Good and revoked count as one revocation in both orders. If the search stopped at the first
    // usable answer, the order with good in front would give none.
    const auto results = pki.validate(fc::RevocationSource::Any, responses);
    EXPECT_EQ(fc::getToleratedRevocations(results).size(), 1u);
  }
  const auto withCrl = pki.validate(fc::RevocationSource::Any, {bad}, {zt::makeCrl(pki.issuer())});
  ASSERT_EQ(fc::getToleratedRevocations(withCrl).size(), 1u);
  // The reason set in the response comes back, so the recorded entry is really from there and not
  // from the CRL, which lists nothing.
  EXPECT_EQ(fc::getToleratedRevocations(withCrl)[0].reason, 4);
  // And a revoking CRL beside a good response.
  const auto crlRevokes =
      pki.validate(fc::RevocationSource::Any, {good},
                   {zt::makeCrl(pki.issuer(), std::vector<std::string>{pki.h.leaf.serialHex()})});
  EXPECT_EQ(fc::getToleratedRevocations(crlRevokes).size(), 1u);
}

TEST(OcspRevocation, EachReasonOfACertificatesRevocationsIsKept) {
  // A response says superseded, a CRL later says keyCompromise: the later
  // entry's reason voids every signature of the key, so the earlier one
  // must not stand for both.
  const Pki pki;
  zt::OcspOptions superseded;
  superseded.status = zt::OcspStatus::Revoked;
  superseded.reason = 4;
  // Two hours ago for the response and one hour ago for the CRL. Keeping just the earliest
  // revocation would lose reason 1.
  superseded.revocationTime = zt::Time::fromNow(-7200);
  zt::CrlOptions compromised;
  compromised.revokedSerialsHex = {pki.h.leaf.serialHex()};
  compromised.revocationDate = zt::Time::fromNow(-3600);
  compromised.reason = 1;
  const auto results =
      pki.validate(fc::RevocationSource::Any, {signedBy(pki, pki.issuer(), superseded)},
                   {zt::makeCrl(pki.issuer(), compromised)});
  // Collected as a set, so the test fixes which reasons must appear but not their order or how
  // often one is repeated.
  std::set<int> reasons;
  for (const fc::ToleratedRevocation& revocation : fc::getToleratedRevocations(results)) {
    EXPECT_EQ(revocation.depth, 0);
    // A revocation without a reason would enter as -1 and make the comparison below fail, where
    // skipping it would hide the gap.
    reasons.insert(revocation.reason.value_or(-1));
  }
  EXPECT_EQ(reasons, (std::set<int>{1, 4}));

  // The same from two responses, either order.
  zt::OcspOptions compromisedResponse = superseded;
  // Copied from the superseded options, so it stays a Revoked response; reason and time are what
  // change.
  compromisedResponse.reason = 1;
  compromisedResponse.revocationTime = zt::Time::fromNow(-3600);
  const zt::Bytes first = signedBy(pki, pki.issuer(), superseded);
  const zt::Bytes second = signedBy(pki, pki.issuer(), compromisedResponse);
  for (const auto& responses : {std::vector{first, second}, std::vector{second, first}}) {
    std::set<int> answered;
    for (const fc::ToleratedRevocation& revocation :
         fc::getToleratedRevocations(pki.validate(fc::RevocationSource::Any, responses))) {
      answered.insert(revocation.reason.value_or(-1));
    }
    EXPECT_EQ(answered, (std::set<int>{1, 4}));
  }
}

// The same two pieces of evidence, both saying that the leaf is fine, are offered in different
// combinations. What varies is whether the chosen source admits them.
TEST(OcspRevocation, EachSourceSettlesWhatItNames) {
  const Pki pki;
  const zt::Bytes good = signedBy(pki, pki.issuer());
  const zt::Crl leafCrl = zt::makeCrl(pki.issuer());
  struct Row {
    const char* name;
    fc::RevocationSource source;
    bool response;
    bool crl;
    Status expected;
  };
  const Row rows[] = {
      // CRLs alone, as before: a response settles nothing.
      {"crl, response only", fc::RevocationSource::Crl, true, false, Status::RevocationUnknown},
      {"crl, crl", fc::RevocationSource::Crl, false, true, Status::Valid},
      // The leaf names a responder: OCSP decides it.
      {"ocsp, crl only", fc::RevocationSource::Ocsp, false, true, Status::RevocationUnknown},
      {"ocsp, response", fc::RevocationSource::Ocsp, true, false, Status::Valid},
      {"any, crl only", fc::RevocationSource::Any, false, true, Status::Valid},
      {"any, response only", fc::RevocationSource::Any, true, false, Status::Valid},
      {"any, neither", fc::RevocationSource::Any, false, false, Status::RevocationUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // validate() adds the root's CRL in every row, so the intermediate is settled throughout and
    // an unknown status concerns the leaf.
    const auto results = pki.validate(
        row.source, row.response ? std::vector<zt::Bytes>{good} : std::vector<zt::Bytes>{},
        row.crl ? std::vector{leafCrl} : std::vector<zt::Crl>{});
    EXPECT_EQ(results.getCertificateChainStatus(), row.expected) << results.getMessage();
  }
}

TEST(OcspRevocation, TheAnchorNeedsNoEvidenceButWithCrlsAlone) {
  const Pki pki;
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(pki.h.root.der()));
  store.addCRL(zt::makeCrl(pki.h.root).der);  // covers the intermediate only, signed by the root
  store.addCRL(zt::makeCrl(pki.issuer()).der);
  // The root's CRL is the root's own evidence too, so a root that names no
  // CRL of its own differs only where the CRL is absent: a store without it.
  fc::TrustStore withoutRootCrl;
  withoutRootCrl.addCertificate(fc::X509Certificate(pki.h.root.der()));
  // This CRL covers the leaf. Nothing in this store covers the intermediate or the root, so a
  // source limited to CRLs is short of evidence.
  withoutRootCrl.addCRL(zt::makeCrl(pki.issuer()).der);
  // The intermediate then needs evidence from somewhere: an OCSP response by the root.
  auto evidence = std::make_shared<fc::RevocationEvidence>();
  // One response for the leaf, signed by the intermediate, and one for the intermediate, signed by
  // the root. None answers for the root itself.
  evidence->ocspResponses = {signedBy(pki, pki.issuer()),
                             zt::makeOcspResponse(pki.issuer(), pki.h.root, pki.h.root)};
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(pki.issuer().der()));
  for (const fc::RevocationSource source :
       {fc::RevocationSource::Crl, fc::RevocationSource::Ocsp, fc::RevocationSource::Any}) {
    // Set on the shared object and then copied into the options below, so each pass gets its own
    // evidence with the source of that pass.
    evidence->source = source;
    const auto options = fc::withRevocationEvidence(
        fc::CertificateValidationOptions(
            fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
            fc::AllowRevokedCertificate::No, fc::CheckCRL::Yes, fc::DownloadCRL::No),
        std::make_shared<fc::RevocationEvidence>(*evidence));
    const auto results =
        fc::X509Certificate(pki.h.leaf.der()).validateCertificate(chain, options, withoutRootCrl);
    // OCSP and Any succeed with nothing said about the root, which shows that the anchor needs no
    // evidence there. With CRLs alone the responses are ignored, and the result is unknown.
    EXPECT_EQ(results.getCertificateChainStatus(),
              source == fc::RevocationSource::Crl ? Status::RevocationUnknown : Status::Valid)
        << static_cast<int>(source) << ": " << results.getMessage();
  }
}

// A carried response is judged at the time given along with it, not at the present. The same
// nine-day-old response is therefore usable or not depending on that time.
TEST(OcspRevocation, CarriedResponsesAreJudgedAtTheirOwnTime) {
  const Pki pki;
  // A response whose window closed nine days ago, and one that revokes
  // within that window.
  zt::OcspOptions old;
  old.thisUpdate = zt::Time::fromNow(-10 * zt::kDay);
  old.nextUpdate = zt::Time::fromNow(-9 * zt::kDay);
  // Must be made before the options are changed to Revoked below, since both responses come from
  // the same object.
  const zt::Bytes good = signedBy(pki, pki.issuer(), old);
  old.status = zt::OcspStatus::Revoked;
  // The revocation lies a day before thisUpdate, so it was in force for the whole window.
  old.revocationTime = zt::Time::fromNow(-11 * zt::kDay);
  old.reason = 4;
  const zt::Bytes revoked = signedBy(pki, pki.issuer(), old);
  // Nine days and one hour ago, while the window runs from ten to nine days ago: an hour before
  // its end. The row that misses it uses ten minutes after the end.
  const std::int64_t inWindow = kNow - 9 * zt::kDay - 3600;
  struct Row {
    const char* name;
    zt::Bytes response;
    // Left empty when no time is known. An old response then does not count.
    std::optional<std::int64_t> at;
    Status expected;
    bool revocation;
  };
  const Row rows[] = {
      {"good, judged in its window", good, inWindow, Status::Valid, false},
      {"good, no time to judge it at", good, std::nullopt, Status::RevocationUnknown, false},
      {"good, judged after its window", good, kNow - 9 * zt::kDay + 600, Status::RevocationUnknown,
       false},
      {"revoked, judged in its window", revoked, inWindow, Status::Valid, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fc::TrustStore store;
    store.addCertificate(fc::X509Certificate(pki.h.root.der()));
    // Current, unlike the responses, so the intermediate is settled and the rows differ in the
    // leaf alone.
    store.addCRL(zt::makeCrl(pki.h.root).der);
    fc::X509CertificateChain chain;
    chain.add(fc::X509Certificate(pki.issuer().der()));
    auto evidence = std::make_shared<fc::RevocationEvidence>();
    evidence->source = fc::RevocationSource::Ocsp;
    // Kept apart from the responses given by the caller: the judging time next to it belongs to
    // these, and messages call them carried.
    evidence->carriedOcspResponses = {row.response};
    evidence->carriedJudgedAt = row.at;
    const auto options = fc::withRevocationEvidence(
        fc::CertificateValidationOptions(
            fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
            fc::AllowRevokedCertificate::Yes, fc::CheckCRL::Yes, fc::DownloadCRL::No),
        evidence);
    const auto results =
        fc::X509Certificate(pki.h.leaf.der()).validateCertificate(chain, options, store);
    EXPECT_EQ(results.getCertificateChainStatus(), row.expected) << results.getMessage();
    // Separates the two Valid rows: the good response leaves no revocation, the revoking one
    // leaves exactly one.
    EXPECT_EQ(fc::getToleratedRevocations(results).size(), row.revocation ? 1u : 0u);
    if (row.expected != Status::Valid) {
      EXPECT_NE(results.getMessage().find("the carried OCSP response 1 does not count: it is not "
                                          "current at "),
                std::string::npos)
          << results.getMessage();
    }
  }
}

// Fetched from a real responder process.
class OcspDownload : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a proxy from the environment does not stand between
  // the client and the local responder.
  void SetUp() override {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
  }
};

TEST_F(OcspDownload, TheRespondersAnswerIsChecked) {
  // Made once for all rows. The responder answers for certificates of this CA, so each row's leaf
  // has to be issued by it too.
  const zt::Hierarchy ca = zt::makeHierarchy();
  const zt::Cert delegated = responderCert(ca.intermediates[0], "Delegated", true, true, 30);
  struct Row {
    const char* name;
    bool delegatedSigner;
    // Selects the answer: 5001 is registered as good, 5002 as revoked, and 5003 is left
    // unregistered, which the responder reports as unknown.
    const char* serial;
    Status expected;
    const char* messagePart;
  };
  const Row rows[] = {
      {"good, the CA signs", false, "5001", Status::Valid, ""},
      {"good, a delegated responder signs", true, "5001", Status::Valid, ""},
      {"revoked", false, "5002", Status::Valid, ""},
      {"unknown", false, "5003", Status::RevocationUnknown, "says the status is unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The first argument is the CA whose certificates are answered for, the second the one that
    // signs: either the CA itself or its delegate.
    zt::OcspResponder responder(ca.intermediates[0],
                                row.delegatedSigner ? delegated : ca.intermediates[0]);
    // Both serials are registered before start(), so the process knows them when the first request
    // arrives.
    responder.good("5001");
    responder.revoked("5002", kNow - 3600, "keyCompromise");
    responder.start();
    Pki pki(responder.url(), row.serial);
    // The Pki made a hierarchy of its own, which this responder knows nothing about. Root,
    // intermediates and leaf must all be replaced; with a mixture the path or the root's CRL would
    // no longer fit.
    pki.h.root = ca.root;
    pki.h.intermediates = ca.intermediates;
    zt::CertOptions leaf = zt::CertOptions::codeSigningLeaf();
    leaf.serialHex = row.serial;
    leaf.ocspResponderUrl = responder.url();
    // Issued last, because it carries the responder's URL and the row's serial under its
    // signature.
    pki.h.leaf = zt::makeCert(leaf, &ca.intermediates[0]);
    // No response is handed in and downloading is on, so whatever settles the leaf was fetched
    // from the responder.
    const auto results = pki.validate(fc::RevocationSource::Ocsp, {}, {}, true);
    EXPECT_EQ(results.getCertificateChainStatus(), row.expected) << results.getMessage();
    if (row.expected != Status::Valid) {
      EXPECT_NE(results.getMessage().find(row.messagePart), std::string::npos)
          << results.getMessage();
    }
    // This row is Valid just because revoked certificates are allowed, so the revocation itself
    // has to be looked for.
    if (std::string(row.serial) == "5002") {
      const auto revocations = fc::getToleratedRevocations(results);
      ASSERT_EQ(revocations.size(), 1u);
      // Registered with the responder as the word keyCompromise, and returned as its code 1.
      EXPECT_EQ(revocations[0].reason, 1);
      // Exact equality holds because the responder was given the same kNow - 3600.
      EXPECT_EQ(revocations[0].effectiveTime(), kNow - 3600);
    }
  }
}

}  // namespace
