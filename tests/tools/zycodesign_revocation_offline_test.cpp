// Files signed with --embed-revocation verified with revocation required
// where no responder answers and no network exists, and evidence that
// does not cover the signing time.
#include <gtest/gtest.h>

#include <foundation/certificates/revocation_info_choices.hpp>
#include <iostream>
#include <string>

#include "revocation_pki.hpp"
#include "signed_files.hpp"
#include "tool_runner.hpp"

namespace {

namespace zt = zy::testing;
namespace certs = foundation::certificates;
using zt::runTool;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The suite shares one PKI, built before its first test and deleted after its last. Each test
// makes its own signer and stops that signer's responder itself.
class ZycodesignRevocationOffline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new zt::RevocationPki(); }
  static void TearDownTestSuite() { delete pki_; }

  static std::vector<std::string> verifyArgs(const zt::EmbeddingSigner& signer,
                                             const std::string& file) {
    // The root is the only anchor passed. The tests verify through this one command, so differing
    // exit codes come from the files and not from the options.
    return {"verify",        "--policy",     pki_->revocationPolicy(signer),
            "--trust-store", pki_->rootFile, file};
  }

  static zt::RevocationPki* pki_;
};
zt::RevocationPki* ZycodesignRevocationOffline::pki_ = nullptr;

TEST_F(ZycodesignRevocationOffline, VerifiesWithRevocationRequiredWithoutResponderOrNetwork) {
  zt::EmbeddingSigner signer = pki_->signer({});
  const std::string embedded = pki_->out("offline-embedded");
  const auto sign = runTool(pki_->signArgs(signer, embedded));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  // The same signer without the section: what settles revocation offline
  // is the evidence the file carries.
  auto plainArgs = pki_->signArgs(signer, pki_->out("offline-plain"));
  // Relies on signArgs putting the option second, right after the subcommand; in any other order
  // this would drop a different argument.
  plainArgs.erase(plainArgs.begin() + 1);  // --embed-revocation
  ASSERT_EQ(runTool(plainArgs).exitCode, 0);

  // The responder has to outlive the first signing, which asks it for the leaf's response. From
  // here on nothing answers for the leaf.
  signer.responder->stop();
  const auto verified = runTool(verifyArgs(signer, embedded));
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  const auto plain = runTool(verifyArgs(signer, pki_->out("offline-plain")));
  // The counter-check: the policy really demands revocation, so the success above cannot come from
  // a lenient policy.
  EXPECT_EQ(plain.exitCode, 1) << plain.out;
  EXPECT_TRUE(contains(plain.out, "(Error 4")) << plain.out;

  // Stopping the responder leaves the rest of the network up. This run takes that away too, so no
  // CRL can be fetched either.
  const std::optional<zt::IsolatedRun> isolated =
      zt::runWithoutNetwork(verifyArgs(signer, embedded));
  if (!isolated) {
    std::cout << "SKIPPED: this machine cannot make a network namespace (unshare -rn)\n";
    return;
  }
  EXPECT_EQ(isolated->exitCode, 0) << isolated->out << isolated->err;
}

TEST_F(ZycodesignRevocationOffline, EvidenceWhoseWindowMissesTheSigningTimeSettlesNothing) {
  const zt::EmbeddingSigner signer = pki_->signer({"Window Signer"});
  signer.responder->stop();
  // The same file but for the leaf's response: one current at the signing
  // time, and one whose window ended two days before it.
  const auto signedWith = [&](const std::string& name, const zt::OcspOptions& leafResponse) {
    // Evidence is encoded by hand because the sign command refuses a stale response. The two CRLs
    // are the same kind in both files: the root's for the CAs below it, the TSA CA's for the TSA.
    certs::RevocationInfo info;
    info.ocspResponses.push_back(
        zt::makeOcspResponse(signer.leaf, signer.ca, signer.ca, leafResponse));
    info.crls.push_back(zt::makeCrl(pki_->root).der);
    info.crls.push_back(zt::makeCrl(pki_->tsaCa).der);
    const certs::RevocationInfoCoding coding = certs::encodeRevocationInfoChoices(info);
    // EXPECT, since ASSERT needs a function returning void and this lambda returns the path.
    EXPECT_TRUE(coding.ok()) << coding.reason;
    zt::SignOptions options;
    options.timestamp = zt::testTsa(pki_->tsa, {pki_->tsaCa}, zt::Time::fromNow(0));
    options.revocation = coding.der;
    const zt::Hierarchy hierarchy{pki_->root, {signer.ca}, signer.leaf};
    return zt::signCopy(pki_->dir, name, hierarchy, options).string();
  };
  zt::OcspOptions stale;
  // The window runs from three days ago to two days ago, while the time-stamp above says now.
  stale.thisUpdate = zt::Time::fromNow(-3 * zt::kDay);
  stale.nextUpdate = zt::Time::fromNow(-2 * zt::kDay);

  const auto current = runTool(verifyArgs(signer, signedWith("window-current", {})));
  EXPECT_EQ(current.exitCode, 0) << current.out << current.err;
  const auto missed = runTool(verifyArgs(signer, signedWith("window-missed", stale)));
  EXPECT_EQ(missed.exitCode, 1) << missed.out << missed.err;
  EXPECT_TRUE(contains(missed.out, "NOT properly codesigned (Error 4")) << missed.out;
}

}  // namespace
