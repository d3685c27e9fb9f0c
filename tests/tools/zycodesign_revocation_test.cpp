// zycodesign sign and prepare with --embed-revocation: the evidence of the
// signer's and the time-stamping authority's paths gathered from a real
// OCSP responder and CRLs over HTTP, checked before anything is written,
// and carried in a signed .revocation section.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <foundation/certificates/revocation_info_choices.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <set>
#include <string>
#include <vector>

#include "crl_server.hpp"
#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "ocsp_responder.hpp"
#include "signed_files.hpp"
#include "test_pki.hpp"
#include "test_tsa_server.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace zt = zy::testing;
namespace certs = foundation::certificates;
namespace elf = foundation::codesigning_verifier::elf;
using zt::runTool;
using zt::TestTsaServer;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string nameOf(const X509_NAME* name) {
  char text[256] = {};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

// The bytes of the section `name` of `file`; nothing without one.
std::optional<zt::Bytes> sectionOf(const fs::path& file, const char* name) {
  elf::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto size = static_cast<std::uint64_t>(fs::file_size(file));
  const elf::RegularFile regular(std::move(fd), size);
  const std::optional<elf::SectionRange> range = elf::ElfSectionTable::read(regular).find(name);
  if (!range) {
    return std::nullopt;
  }
  return regular.readRange(range->offset, range->size);
}

// A root, a CA under it whose leaf names an OCSP responder (serial 1001
// good, 1002 revoked), and a TSA under a second CA of the root; both CAs
// and the TSA name CRL distribution points served over HTTP.
class ZycodesignRevocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zt::TempDir();
    crls_ = new zt::CrlServer();
    root_ = new zt::Cert(zt::makeCert(zt::CertOptions::rootCa()));
    auto caOptions = zt::CertOptions::intermediateCa();
    caOptions.crlDistributionPointUrl = crls_->url("/root.crl");
    ca_ = new zt::Cert(zt::makeCert(caOptions, root_));
    auto tsaCaOptions = zt::CertOptions::intermediateCa("Test TSA CA", 1);
    tsaCaOptions.crlDistributionPointUrl = crls_->url("/root.crl");
    tsaCa_ = new zt::Cert(zt::makeCert(tsaCaOptions, root_));
    auto tsaOptions = zt::CertOptions::timeStampingLeaf();
    tsaOptions.crlDistributionPointUrl = crls_->url("/tsa-ca.crl");
    tsa_ = new zt::Cert(zt::makeCert(tsaOptions, tsaCa_));
    crls_->serveAt("/root.crl", zt::makeCrl(*root_).der);
    crls_->serveAt("/tsa-ca.crl", zt::makeCrl(*tsaCa_).der);

    responder_ = new zt::OcspResponder(*ca_, *ca_);
    responder_->good("1001");
    responder_->revoked("1002", static_cast<std::int64_t>(std::time(nullptr)) - 3600,
                        "keyCompromise");
    responder_->start();
    good_ = new zt::Cert(zt::makeCert(leafOptions("1001"), ca_));
    revoked_ = new zt::Cert(zt::makeCert(leafOptions("1002"), ca_));

    tsaServer_ = new TestTsaServer(TestTsaServer::Mode::Good, *tsa_, {*tsaCa_});
    chain_ = dir_->write("chain.pem", ca_->pem()).string();
    rootFile_ = dir_->write("root.pem", root_->pem()).string();
    sample_ = zt::signingSample().string();
  }
  static void TearDownTestSuite() {
    delete tsaServer_;
    delete revoked_;
    delete good_;
    delete responder_;
    delete tsa_;
    delete tsaCa_;
    delete ca_;
    delete root_;
    delete crls_;
    delete dir_;
  }

  static zt::CertOptions leafOptions(const std::string& serial) {
    auto options = zt::CertOptions::codeSigningLeaf();
    options.serialHex = serial;
    options.ocspResponderUrl = responder_->url();
    return options;
  }

  std::string out(const std::string& name) const { return (dir_->path() / name).string(); }

  // sign --embed-revocation with `leaf`, time-stamped by the test TSA.
  std::vector<std::string> signArgs(const zt::Cert& leaf, const std::string& target,
                                    std::vector<std::string> more = {}) const {
    const std::string prefix = leaf.serialHex();
    std::vector<std::string> args{"sign",
                                  "--embed-revocation",
                                  "--key",
                                  dir_->write(prefix + "-key.pem", leaf.privateKeyPem()).string(),
                                  "--cert",
                                  dir_->write(prefix + "-leaf.pem", leaf.pem()).string(),
                                  "--chain",
                                  chain_,
                                  "--trust-store",
                                  rootFile_,
                                  "--timestamp-url",
                                  tsaServer_->url()};
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", target, sample_});
    return args;
  }

  static zt::TempDir* dir_;
  static zt::CrlServer* crls_;
  static zt::Cert* root_;
  static zt::Cert* ca_;
  static zt::Cert* tsaCa_;
  static zt::Cert* tsa_;
  static zt::OcspResponder* responder_;
  static zt::Cert* good_;
  static zt::Cert* revoked_;
  static TestTsaServer* tsaServer_;
  static std::string chain_;
  static std::string rootFile_;
  static std::string sample_;
};
zt::TempDir* ZycodesignRevocation::dir_ = nullptr;
zt::CrlServer* ZycodesignRevocation::crls_ = nullptr;
zt::Cert* ZycodesignRevocation::root_ = nullptr;
zt::Cert* ZycodesignRevocation::ca_ = nullptr;
zt::Cert* ZycodesignRevocation::tsaCa_ = nullptr;
zt::Cert* ZycodesignRevocation::tsa_ = nullptr;
zt::OcspResponder* ZycodesignRevocation::responder_ = nullptr;
zt::Cert* ZycodesignRevocation::good_ = nullptr;
zt::Cert* ZycodesignRevocation::revoked_ = nullptr;
TestTsaServer* ZycodesignRevocation::tsaServer_ = nullptr;
std::string ZycodesignRevocation::chain_;
std::string ZycodesignRevocation::rootFile_;
std::string ZycodesignRevocation::sample_;

TEST_F(ZycodesignRevocation, SignCarriesOnePieceForEveryCertificateBelowTheAnchors) {
  const std::string signed_ = out("embedded");
  const int asked = tsaServer_->requests();
  const auto sign = runTool(signArgs(*good_, signed_));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_EQ(sign.err, "");
  // One time-stamp names the authority's path, the second stamps the file.
  EXPECT_EQ(tsaServer_->requests(), asked + 2);

  const std::optional<zt::Bytes> section = sectionOf(signed_, ".revocation");
  ASSERT_TRUE(section.has_value());
  const certs::RevocationInfoCoding decoded = certs::decodeRevocationInfoChoices(*section);
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  // The leaf by OCSP; both CAs by the root's one CRL; the TSA by its CA's.
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
  ASSERT_EQ(decoded.info.crls.size(), 2u);
  std::set<std::string> issuers;
  for (const zt::Bytes& crl : decoded.info.crls) {
    const unsigned char* in = crl.data();
    const foundation::openssl::UniquePtr<X509_CRL> parsed(
        d2i_X509_CRL(nullptr, &in, static_cast<long>(crl.size())));
    ASSERT_TRUE(parsed);
    issuers.insert(nameOf(X509_CRL_get_issuer(parsed.get())));
  }
  EXPECT_EQ(issuers, (std::set<std::string>{nameOf(X509_get_subject_name(root_->x509())),
                                            nameOf(X509_get_subject_name(tsaCa_->x509()))}));
  const auto verified =
      runTool({"verify", signed_, "--pinning", "skip", "--trust-store", rootFile_});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  // The section is signed content: a byte changed in it breaks the signature.
  fs::copy_file(signed_, out("embedded-changed"), fs::copy_options::overwrite_existing);
  const zt::Bytes before = *section;
  std::uint64_t offset = 0;
  {
    elf::UniqueFd fd(::open(signed_.c_str(), O_RDONLY | O_CLOEXEC));
    const elf::RegularFile regular(std::move(fd), fs::file_size(signed_));
    offset = elf::ElfSectionTable::read(regular).find(".revocation")->offset;
  }
  zt::flipByte(out("embedded-changed"), offset + before.size() / 2);
  EXPECT_EQ(
      runTool({"verify", out("embedded-changed"), "--pinning", "skip", "--trust-store", rootFile_})
          .exitCode,
      1);
}

TEST_F(ZycodesignRevocation, RefusesARevokedSignerAndWritesNothing) {
  const std::string target = out("revoked");
  const auto sign = runTool(signArgs(*revoked_, target));
  EXPECT_EQ(sign.exitCode, 2);
  EXPECT_TRUE(contains(sign.err,
                       "CN=Test Code Signing,OU=Code Signing,O=Test PKI,C=DE (depth 0 of the "
                       "signer's path) is revoked"))
      << sign.err;
  EXPECT_TRUE(contains(sign.err, "nothing was written")) << sign.err;
  EXPECT_FALSE(fs::exists(target));
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    EXPECT_FALSE(contains(entry.path().filename().string(), "revoked")) << entry.path();
  }
}

TEST_F(ZycodesignRevocation, ACertificateWithoutEvidenceIsNamedAndAGivenFileSettlesIt) {
  // A leaf that names neither a responder nor a distribution point.
  auto options = zt::CertOptions::codeSigningLeaf("Quiet Signer");
  options.serialHex = "2001";
  const zt::Cert quiet = zt::makeCert(options, ca_);
  const std::string target = out("quiet");
  const auto bare = runTool(signArgs(quiet, target));
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_TRUE(contains(bare.err,
                       "no revocation evidence for CN=Quiet Signer,OU=Code Signing,O=Test PKI,C=DE "
                       "(depth 0 of the signer's path): "
                       "it names no OCSP responder and no CRL distribution point; give it with "
                       "--revocation-evidence FILE"))
      << bare.err;
  EXPECT_FALSE(fs::exists(target));

  int made = 0;
  const auto responseFor = [&](const zt::Cert& subject, const zt::OcspOptions& o) {
    return dir_
        ->write("given-" + std::to_string(++made) + ".ocsp",
                zt::makeOcspResponse(subject, *ca_, *ca_, o))
        .string();
  };
  // Stale evidence settles nothing now, and says so for that certificate.
  zt::OcspOptions stale;
  stale.thisUpdate = zt::Time::fromNow(-3 * zt::kDay);
  stale.nextUpdate = zt::Time::fromNow(-2 * zt::kDay);
  const auto old =
      runTool(signArgs(quiet, target, {"--revocation-evidence", responseFor(quiet, stale)}));
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_TRUE(contains(
      old.err,
      "the revocation evidence for CN=Quiet Signer,OU=Code Signing,O=Test PKI,C=DE (depth 0 of the "
      "signer's path) settles nothing now"))
      << old.err;
  EXPECT_FALSE(fs::exists(target));

  // A current response settles it; one about another certificate is left
  // out, and said so.
  const std::string unrelated = responseFor(*good_, {});
  const auto given = runTool(signArgs(
      quiet, target,
      {"--revocation-evidence", responseFor(quiet, {}), "--revocation-evidence", unrelated}));
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(given.err, "zycodesign sign: the OCSP response in " + unrelated +
                           " is about no certificate of the signer's or the time-stamping "
                           "authority's path; left out\n");
  const certs::RevocationInfoCoding decoded =
      certs::decodeRevocationInfoChoices(*sectionOf(target, ".revocation"));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
}

TEST_F(ZycodesignRevocation, EvidenceTooLargeForTheSectionIsRefusedSuggestingOcsp) {
  // A CA whose CRL lists enough serials to pass 1 MiB.
  auto options = zt::CertOptions::codeSigningLeaf("Big CRL Signer");
  options.crlDistributionPointUrl = crls_->url("/big.crl");
  const zt::Cert leaf = zt::makeCert(options, ca_);
  zt::CrlOptions big;
  for (int i = 0; i < 52000; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "7%07X", i);
    big.revokedSerialsHex.push_back(serial);
  }
  const zt::Crl crl = zt::makeCrl(*ca_, big);
  ASSERT_GT(crl.der.size(), std::size_t{1} << 20);
  crls_->serveAt("/big.crl", crl.der);
  const std::string target = out("big");
  const auto sign = runTool(signArgs(leaf, target));
  EXPECT_EQ(sign.exitCode, 2);
  EXPECT_TRUE(contains(sign.err, "the revocation evidence does not fit .revocation: ")) << sign.err;
  EXPECT_TRUE(contains(sign.err, "1048576")) << sign.err;
  EXPECT_TRUE(contains(sign.err, "the largest piece is the CRL from " + crls_->url("/big.crl")))
      << sign.err;
  EXPECT_TRUE(contains(sign.err, "OCSP response")) << sign.err;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignRevocation, OptionsThatCannotGoTogether) {
  const std::string target = out("usage");
  const auto withoutEmbed = runTool({"sign", "--revocation-evidence", rootFile_, "--key", "k",
                                     "--cert", "c", "-o", target, sample_});
  EXPECT_EQ(withoutEmbed.exitCode, 2);
  EXPECT_TRUE(contains(withoutEmbed.err, "--embed-revocation")) << withoutEmbed.err;
  auto args = signArgs(*good_, target);
  args.erase(args.end() - 5, args.end() - 3);  // no --timestamp-url
  args.insert(args.end() - 3, {"--timestamp-response", rootFile_});
  const auto response = runTool(args);
  EXPECT_EQ(response.exitCode, 2);
  EXPECT_TRUE(contains(response.err, "--embed-revocation excludes --timestamp-response"))
      << response.err;
  const auto notEvidence = runTool(signArgs(*good_, target, {"--revocation-evidence", rootFile_}));
  EXPECT_EQ(notEvidence.exitCode, 2);
  EXPECT_TRUE(contains(notEvidence.err, "--revocation-evidence " + rootFile_ +
                                            " is neither a DER OCSP response nor a DER or PEM CRL"))
      << notEvidence.err;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignRevocation, PrepareGathersForTheTimestampChainItIsGiven) {
  const std::string prepared = out("prepared");
  const std::string leaf = dir_->write("prepare-leaf.pem", good_->pem()).string();
  const std::vector<std::string> common{"prepare", "--embed-revocation", "--cert", leaf, "--chain",
                                        chain_,    "--trust-store",      rootFile_};
  auto args = common;
  args.insert(args.end(), {"-o", prepared, sample_});
  const auto missing = runTool(args);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(contains(missing.err, "prepare --embed-revocation needs --timestamp-chain TSA-PEM"))
      << missing.err;

  args = common;
  args.insert(args.end(), {"--timestamp-chain",
                           dir_->write("tsa-chain.pem", tsa_->pem() + tsaCa_->pem()).string(), "-o",
                           prepared, sample_});
  const auto ready = runTool(args);
  ASSERT_EQ(ready.exitCode, 0) << ready.err;
  const certs::RevocationInfoCoding decoded =
      certs::decodeRevocationInfoChoices(*sectionOf(prepared, ".revocation"));
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
  EXPECT_EQ(decoded.info.crls.size(), 2u);
}

}  // namespace
