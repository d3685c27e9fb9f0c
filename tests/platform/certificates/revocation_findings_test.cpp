// What a validation that checks revocation reports per certificate: the
// evidence that settled it (a file, a download, OCSP, carried), its window,
// its status, and what is missing, naming the certificate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "ocsp_responder.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

using Status = fc::CertificateChainStatus;
using Found = fc::RevocationFindingStatus;
using Kind = fc::RevocationEvidenceOrigin;

// The leaf subject that the default test hierarchy produces, in the text form the findings use. It
// is compared exactly, and also spliced between quotes into the messages about missing evidence,
// so it must change together with the test PKI's leaf name.
const char* const kLeafSubject = "CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE";

// The inputs of one validate call. Unless a test sets them, nothing is downloaded and a revoked
// certificate is let pass, so a revoked leaf still ends in a Valid chain.
struct Validation {
  // Has to stay non-explicit: a table row below builds its Validation from a nested brace list,
  // which an explicit constructor would reject.
  Validation(fc::RevocationSource s = fc::RevocationSource::Crl, std::vector<zt::Bytes> stored = {})
      : source(s), storedCrls(std::move(stored)) {}
  fc::RevocationSource source;
  std::vector<zt::Bytes> storedCrls;
  std::vector<zt::Bytes> ocspResponses;
  std::vector<zt::Bytes> carriedCrls;
  // Seconds since the epoch at which the carried CRLs are to be judged. Left empty, they are
  // judged at the present time.
  std::optional<std::int64_t> carriedAt;
  bool download = false;
  fc::AllowRevokedCertificate allowRevoked = fc::AllowRevokedCertificate::Yes;
};

// Only the root enters the trust store, while the intermediate travels in the chain. File CRLs go
// into the store, but carried CRLs and OCSP responses go into the evidence object; that separation
// is what lets a finding tell FileCrl from CarriedCrl. The hierarchy must have at least one
// intermediate, because the first is read without a check.
fc::CertificateValidationResults validate(const zt::Hierarchy& h, const Validation& v) {
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(h.root.der()));
  for (const zt::Bytes& crl : v.storedCrls) {
    store.addCRL(crl);
  }
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(h.intermediates[0].der()));
  auto evidence = std::make_shared<fc::RevocationEvidence>();
  evidence->source = v.source;
  evidence->ocspResponses = v.ocspResponses;
  evidence->carriedCrls = v.carriedCrls;
  evidence->carriedJudgedAt = v.carriedAt;
  // CheckCRL is fixed to Yes here, so a test that wants no revocation check has to build its
  // options itself.
  const auto options = fc::withRevocationEvidence(
      fc::CertificateValidationOptions(
          fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No, v.allowRevoked,
          fc::CheckCRL::Yes, v.download ? fc::DownloadCRL::Yes : fc::DownloadCRL::No),
      evidence);
  return fc::X509Certificate(h.leaf.der()).validateCertificate(chain, options, store);
}

// What one certificate should report. Its position in the expected list is the depth: 0 for the
// leaf, 1 for the intermediate, 2 for the root.
struct Expected {
  Found status;
  Kind evidence;
};

// Compares the findings with the list by position, and derives from the expected status whether a
// window and a missing text must be present, so callers don't spell those out.
void expectFindings(const fc::CertificateValidationResults& results,
                    const std::vector<Expected>& expected) {
  const std::vector<fc::RevocationFinding> findings = fc::getRevocationFindings(results);
  // Fatal, because the loop indexes expected by the position in findings and would read past its
  // end if the sizes differed.
  ASSERT_EQ(findings.size(), expected.size()) << results.getMessage();
  for (std::size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE("depth " + std::to_string(i));
    EXPECT_EQ(findings[i].depth, static_cast<int>(i));
    EXPECT_EQ(findings[i].status, expected[i].status) << findings[i].missing;
    EXPECT_EQ(findings[i].evidence, expected[i].evidence);
    // Only Good and Revoked rest on evidence that has a window. An Unknown finding must have no
    // thisUpdate but a text saying what is missing; a NotChecked one must have neither.
    const bool settled = expected[i].status == Found::Good || expected[i].status == Found::Revoked;
    EXPECT_EQ(findings[i].thisUpdate.has_value(), settled);
    EXPECT_EQ(findings[i].missing.empty(), expected[i].status != Found::Unknown);
  }
}

TEST(RevocationFindings, EachCertificateNamesWhatSettledIt) {
  const zt::Hierarchy h = zt::makeHierarchy();
  const zt::Bytes rootCrl = zt::makeCrl(h.root).der;
  const zt::Bytes issuerCrl = zt::makeCrl(h.intermediates[0]).der;
  {
    SCOPED_TRACE("CRL files");
    // Two CRLs settle three certificates: the intermediate's CRL covers the leaf, and the root's
    // CRL covers both the intermediate and the root itself.
    const auto results = validate(h, Validation(fc::RevocationSource::Crl, {rootCrl, issuerCrl}));
    ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
    expectFindings(
        results,
        {{Found::Good, Kind::FileCrl}, {Found::Good, Kind::FileCrl}, {Found::Good, Kind::FileCrl}});
    const auto findings = fc::getRevocationFindings(results);
    EXPECT_EQ(findings[0].subject, kLeafSubject);
    EXPECT_EQ(findings[0].issuer, fc::X509Certificate(h.intermediates[0].der()).getSubjectName());
    // Depth 2 is the self-signed root, so its issuer and subject are the same name.
    EXPECT_EQ(findings[2].issuer, findings[2].subject);
    EXPECT_TRUE(findings[0].nextUpdate.has_value());
  }
  {
    SCOPED_TRACE("a given OCSP response for the leaf, the anchor needing nothing");
    // The OCSP response speaks for the leaf alone, so the intermediate still needs the root's CRL.
    // With this source the root is reported as NotNeeded, although that same CRL would have
    // covered it in the CRL case above.
    Validation v(fc::RevocationSource::Ocsp, {rootCrl});
    v.ocspResponses = {zt::makeOcspResponse(h.leaf, h.intermediates[0], h.intermediates[0])};
    const auto results = validate(h, v);
    ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
    expectFindings(results, {{Found::Good, Kind::GivenOcsp},
                             {Found::Good, Kind::FileCrl},
                             {Found::NotChecked, Kind::NotNeeded}});
    // Given responses have no file name or URL, so the source is their position, counted from 1.
    EXPECT_EQ(fc::getRevocationFindings(results)[0].source, "OCSP response 1");
  }
  {
    SCOPED_TRACE("carried CRLs judged in their window");
    zt::CrlOptions old;
    old.thisUpdate = zt::Time::fromNow(-10 * zt::kDay);
    old.nextUpdate = zt::Time::fromNow(-9 * zt::kDay);
    Validation v;
    v.carriedCrls = {zt::makeCrl(h.intermediates[0], old).der, zt::makeCrl(h.root, old).der};
    // One hour before the CRLs' nextUpdate and 23 hours after their thisUpdate. They expired nine
    // days ago, so the result is Valid only if this moment, not the present, is used to judge
    // them.
    v.carriedAt = static_cast<std::int64_t>(std::time(nullptr)) - 9 * zt::kDay - 3600;
    const auto results = validate(h, v);
    ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
    expectFindings(results, {{Found::Good, Kind::CarriedCrl},
                             {Found::Good, Kind::CarriedCrl},
                             {Found::Good, Kind::CarriedCrl}});
  }
  {
    SCOPED_TRACE("without revocation checks, nothing");
    fc::TrustStore store;
    store.addCertificate(fc::X509Certificate(h.root.der()));
    fc::X509CertificateChain chain;
    chain.add(fc::X509Certificate(h.intermediates[0].der()));
    const auto results =
        fc::X509Certificate(h.leaf.der())
            .validateCertificate(
                chain,
                fc::CertificateValidationOptions(
                    fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
                    fc::AllowRevokedCertificate::No, fc::CheckCRL::No, fc::DownloadCRL::No),
                store);
    ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
    EXPECT_TRUE(fc::getRevocationFindings(results).empty());
  }
}

TEST(RevocationFindings, ARevocationNamesItsEvidenceAndReason) {
  zt::HierarchyOptions o;
  // A fixed serial, so that the CRL below can list this very leaf.
  o.leaf.serialHex = "7101";
  const zt::Hierarchy h = zt::makeHierarchy(o);
  zt::CrlOptions listing;
  listing.revokedSerialsHex = {"7101"};
  listing.reason = 1;
  // The same revocation under both policies: the chain status differs, but the leaf's finding must
  // be Revoked with its evidence either way.
  for (const auto allow : {fc::AllowRevokedCertificate::Yes, fc::AllowRevokedCertificate::No}) {
    SCOPED_TRACE(allow == fc::AllowRevokedCertificate::Yes ? "let pass" : "refused");
    Validation v(fc::RevocationSource::Crl,
                 {zt::makeCrl(h.root).der, zt::makeCrl(h.intermediates[0], listing).der});
    v.allowRevoked = allow;
    const auto results = validate(h, v);
    // When the revocation is refused, depths 1 and 2 still get a finding each, but as NotChecked
    // with no evidence, even though the root's CRL is in the store.
    const bool letPass = allow == fc::AllowRevokedCertificate::Yes;
    ASSERT_EQ(results.getCertificateChainStatus(), letPass ? Status::Valid : Status::Revoked)
        << results.getMessage();
    // A refused revocation stops the check there.
    expectFindings(
        results,
        {{Found::Revoked, Kind::FileCrl},
         {letPass ? Found::Good : Found::NotChecked, letPass ? Kind::FileCrl : Kind::None},
         {letPass ? Found::Good : Found::NotChecked, letPass ? Kind::FileCrl : Kind::None}});
    const auto findings = fc::getRevocationFindings(results);
    EXPECT_EQ(findings[0].reason, 1);
    EXPECT_TRUE(findings[0].revocationTime.has_value());
  }
}

TEST(RevocationFindings, WhatIsMissingNamesTheCertificate) {
  const zt::Hierarchy h = zt::makeHierarchy();
  const zt::Bytes rootCrl = zt::makeCrl(h.root).der;
  zt::CrlOptions stale;
  stale.thisUpdate = zt::Time::fromNow(-10 * zt::kDay);
  stale.nextUpdate = zt::Time::fromNow(-9 * zt::kDay);
  struct Row {
    const char* name;
    Validation validation;
    std::string missing;
  };
  // Filled in field by field because the constructor takes only the source and the file CRLs. With
  // carriedAt left empty, the carried CRL is judged now, nine days after it expired.
  Validation carriedStale;
  carriedStale.storedCrls = {rootCrl};
  carriedStale.carriedCrls = {zt::makeCrl(h.intermediates[0], stale).der};
  const Row rows[] = {
      {"no CRL at all",
       {fc::RevocationSource::Crl, {rootCrl}},
       std::string("no CRL from the issuer of \"") + kLeafSubject + "\" (depth 0)"},
      {"a stale file CRL",
       Validation(fc::RevocationSource::Crl, {rootCrl, zt::makeCrl(h.intermediates[0], stale).der}),
       std::string("no usable CRL from the issuer of \"") + kLeafSubject +
           "\" (depth 0): CRL has expired"},
      {"a stale carried CRL judged now", carriedStale,
       std::string("no CRL from the issuer of \"") + kLeafSubject +
           "\" (depth 0); the carried CRLs do not settle it at "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto results = validate(h, row.validation);
    ASSERT_EQ(results.getCertificateChainStatus(), Status::RevocationUnknown)
        << results.getMessage();
    // The root's CRL is stored in each row and could settle depths 1 and 2, yet they stay
    // NotChecked: the check ends at the first certificate it can't settle.
    expectFindings(results, {{Found::Unknown, Kind::None},
                             {Found::NotChecked, Kind::None},
                             {Found::NotChecked, Kind::None}});
    // A prefix match: rfind from position 0 returns 0 only if the text starts with row.missing.
    // The third row needs this, since its expected text breaks off before the moment of judgement,
    // which changes with each run.
    EXPECT_EQ(fc::getRevocationFindings(results)[0].missing.rfind(row.missing, 0), 0u)
        << fc::getRevocationFindings(results)[0].missing;
  }
}

// Downloads from a real HTTP server and a real `openssl ocsp` responder.
class RevocationFindingsDownloaded : public ::testing::Test {
 protected:
  // Keeps a proxy set in the environment from taking the requests meant for the test's own
  // servers. The variables stay unset for the rest of the process.
  void SetUp() override {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
  }
};

TEST_F(RevocationFindingsDownloaded, NameTheUrl) {
  const zt::Hierarchy ca = zt::makeHierarchy();
  // The order matters: the responder needs the issuing certificate, and the leaf needs the
  // responder's URL. So a whole hierarchy is made first, and its leaf is then replaced by one from
  // the same intermediate.
  zt::OcspResponder responder(ca.intermediates[0], ca.intermediates[0]);
  // Must be the serial given to the new leaf below, as that is the certificate the responder will
  // be asked about.
  responder.good("7201");
  responder.start();
  zt::Hierarchy h = ca;
  zt::CertOptions leaf = zt::CertOptions::codeSigningLeaf();
  leaf.serialHex = "7201";
  leaf.ocspResponderUrl = responder.url();
  h.leaf = zt::makeCert(leaf, &ca.intermediates[0]);

  Validation v(fc::RevocationSource::Ocsp);
  v.download = true;
  // Only the leaf is given a responder URL, so the intermediate is settled from this file.
  v.storedCrls = {zt::makeCrl(ca.root).der};
  const auto results = validate(h, v);
  ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
  expectFindings(results, {{Found::Good, Kind::DownloadedOcsp},
                           {Found::Good, Kind::FileCrl},
                           {Found::NotChecked, Kind::NotNeeded}});
  EXPECT_EQ(fc::getRevocationFindings(results)[0].source, responder.url());
}

TEST_F(RevocationFindingsDownloaded, ADownloadedCrlNamesItsUrl) {
  zt::CrlServer server;
  zt::HierarchyOptions o;
  // The URL is fixed before there is a CRL to serve, because the CRL can only be made once the
  // hierarchy and its intermediate exist. It must be served before validate runs.
  o.leaf.crlDistributionPointUrl = server.url("/issuer.crl");
  const zt::Hierarchy h = zt::makeHierarchy(o);
  server.serveAt("/issuer.crl", zt::makeCrl(h.intermediates[0]).der);
  // The intermediate's CRL is left out of the store on purpose, so the download is the only way to
  // settle the leaf.
  Validation v(fc::RevocationSource::Crl, {zt::makeCrl(h.root).der});
  v.download = true;
  const auto results = validate(h, v);
  ASSERT_EQ(results.getCertificateChainStatus(), Status::Valid) << results.getMessage();
  expectFindings(results, {{Found::Good, Kind::DownloadedCrl},
                           {Found::Good, Kind::FileCrl},
                           {Found::Good, Kind::FileCrl}});
  EXPECT_EQ(fc::getRevocationFindings(results)[0].source, server.url("/issuer.crl"));
}

}  // namespace
