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

#include "elf/elf_section_table.hpp"
#include "elf/regular_file.hpp"
#include "revocation_pki.hpp"
#include "signed_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
namespace zt = zy::testing;
namespace certs = foundation::certificates;
namespace elf = foundation::codesigning_verifier::elf;
using zt::runTool;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// X509_NAME_oneline cuts a name that does not fit the buffer. Both sides of the issuer comparison
// go through here, so a cut would hit them alike.
std::string nameOf(const X509_NAME* name) {
  char text[256] = {};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

// The bytes of the section `name` of `file`; nothing without one.
std::optional<zt::Bytes> sectionOf(const fs::path& file, const char* name) {
  // The size is read before the descriptor moves into the RegularFile, which owns it from then on.
  // The section table supplies an offset and a size within the file, and the bytes are read from
  // that range.
  elf::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto size = static_cast<std::uint64_t>(fs::file_size(file));
  const elf::RegularFile regular(std::move(fd), size);
  const std::optional<elf::SectionRange> range = elf::ElfSectionTable::read(regular).find(name);
  if (!range) {
    return std::nullopt;
  }
  return regular.readRange(range->offset, range->size);
}

// One PKI, one good and one revoked signer serve all tests. Tests therefore must not stop the good
// signer's responder, and a count taken from a shared server has to be compared with its value
// before the run.
class ZycodesignRevocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new zt::RevocationPki();
    good_ = new zt::EmbeddingSigner(pki_->signer({}));
    revoked_ = new zt::EmbeddingSigner(pki_->signer({"Revoked Signer", true}));
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the signers go before the PKI that made them.
    delete revoked_;
    delete good_;
    delete pki_;
  }

  static std::string out(const std::string& name) { return pki_->out(name); }
  // The signer `leaf` under `ca` as files, for certificates made by a test.
  static zt::EmbeddingSigner filesOf(const zt::Cert& ca, const zt::Cert& leaf,
                                     const std::string& prefix) {
    // The values follow the field order of EmbeddingSigner. The responder is null, so callers must
    // not use it; evidence for such a leaf has to come from elsewhere, as from a CRL. The chain
    // file holds the issuing CA alone, without the root.
    return {ca,
            nullptr,
            leaf,
            pki_->dir.write(prefix + "-key.pem", leaf.privateKeyPem()).string(),
            pki_->dir.write(prefix + "-leaf.pem", leaf.pem()).string(),
            pki_->dir.write(prefix + "-chain.pem", ca.pem()).string()};
  }

  static zt::RevocationPki* pki_;
  static zt::EmbeddingSigner* good_;
  static zt::EmbeddingSigner* revoked_;
};
zt::RevocationPki* ZycodesignRevocation::pki_ = nullptr;
zt::EmbeddingSigner* ZycodesignRevocation::good_ = nullptr;
zt::EmbeddingSigner* ZycodesignRevocation::revoked_ = nullptr;

// Four certificates lie below the root: the leaf, its CA, the TSA and the TSA's CA. They need only
// three pieces, because the root's CRL speaks for both CAs and is carried once.
TEST_F(ZycodesignRevocation, SignCarriesOnePieceForEveryCertificateBelowTheAnchors) {
  const std::string signed_ = out("embedded");
  // The server is shared with other tests, so only the increase counts: if it stood at 3 before,
  // it must stand at 5 after.
  const int asked = pki_->tsaServer->requests();
  const auto sign = runTool(pki_->signArgs(*good_, signed_));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_EQ(sign.err, "");
  // One time-stamp names the authority's path, the second stamps the file.
  EXPECT_EQ(pki_->tsaServer->requests(), asked + 2);

  const std::optional<zt::Bytes> section = sectionOf(signed_, ".revocation");
  ASSERT_TRUE(section.has_value());
  const certs::RevocationInfoCoding decoded = certs::decodeRevocationInfoChoices(*section);
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  // The leaf by OCSP; both CAs by the root's one CRL; the TSA by its CA's.
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
  ASSERT_EQ(decoded.info.crls.size(), 2u);
  std::set<std::string> issuers;
  for (const zt::Bytes& crl : decoded.info.crls) {
    // d2i_X509_CRL advances the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* in = crl.data();
    const foundation::openssl::UniquePtr<X509_CRL> parsed(
        d2i_X509_CRL(nullptr, &in, static_cast<long>(crl.size())));
    ASSERT_TRUE(parsed);
    issuers.insert(nameOf(X509_CRL_get_issuer(parsed.get())));
  }
  // A set hides duplicates, but two CRLs were asserted above. Two distinct issuers among two CRLs
  // mean exactly one from each.
  EXPECT_EQ(issuers, (std::set<std::string>{nameOf(X509_get_subject_name(pki_->root.x509())),
                                            nameOf(X509_get_subject_name(pki_->tsaCa.x509()))}));
  const auto verified =
      runTool({"verify", signed_, "--pinning", "skip", "--trust-store", pki_->rootFile});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

  // The section is signed content: a byte changed in it breaks the signature.
  fs::copy_file(signed_, out("embedded-changed"), fs::copy_options::overwrite_existing);
  const zt::Bytes before = *section;
  std::uint64_t offset = 0;
  {
    elf::UniqueFd fd(::open(signed_.c_str(), O_RDONLY | O_CLOEXEC));
    const elf::RegularFile regular(std::move(fd), fs::file_size(signed_));
    // The offset is looked up in the untouched file and used in the copy, which has the same bytes
    // and so the same layout.
    offset = elf::ElfSectionTable::read(regular).find(".revocation")->offset;
  }
  // Flips a byte in the middle of the section, well inside its content: with an offset of 4096 and
  // a size of 3000 it would be byte 5596. The copy must then fail although the original passed.
  zt::flipByte(out("embedded-changed"), offset + before.size() / 2);
  EXPECT_EQ(runTool({"verify", out("embedded-changed"), "--pinning", "skip", "--trust-store",
                     pki_->rootFile})
                .exitCode,
            1);
}

TEST_F(ZycodesignRevocation, RefusesARevokedSignerAndWritesNothing) {
  const std::string target = out("revoked");
  const auto sign = runTool(pki_->signArgs(*revoked_, target));
  EXPECT_EQ(sign.exitCode, 2);
  // The whole message is checked: the subject, its place in the path (depth 0 is the leaf) and the
  // responder that gave the answer, so that a refusal for another reason does not pass.
  EXPECT_TRUE(contains(sign.err,
                       "CN=Revoked Signer,OU=Code Signing,O=Test PKI,C=DE (depth 0 of the "
                       "signer's path) is revoked according to the OCSP response from " +
                           revoked_->responder->url()))
      << sign.err;
  EXPECT_TRUE(contains(sign.err, "nothing was written")) << sign.err;
  EXPECT_FALSE(fs::exists(target));
  // Looks through the directory for leftovers under any name containing the target's, such as a
  // temporary file, beyond the target itself. A test that writes a file with "revoked" in its name
  // to this directory, like twice-revoked.ocsp below, has to run after this one.
  for (const auto& entry : fs::directory_iterator(pki_->dir.path())) {
    EXPECT_FALSE(contains(entry.path().filename().string(), "revoked")) << entry.path();
  }
}

TEST_F(ZycodesignRevocation, ACertificateWithoutEvidenceIsNamedAndAGivenFileSettlesIt) {
  // A leaf that names neither a responder nor a distribution point.
  const zt::EmbeddingSigner quiet = pki_->signer({"Quiet Signer", false, false});
  const std::string target = out("quiet");
  const auto bare = runTool(pki_->signArgs(quiet, target));
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_TRUE(contains(bare.err,
                       "no revocation evidence for CN=Quiet Signer,OU=Code Signing,O=Test PKI,C=DE "
                       "(depth 0 of the signer's path): "
                       "it names no OCSP responder and no CRL distribution point; give it with "
                       "--revocation-evidence FILE"))
      << bare.err;
  EXPECT_FALSE(fs::exists(target));

  // The counter gives each response its own file: the stale one becomes given-1.ocsp, the
  // unrelated one given-2.ocsp and the current one given-3.ocsp. The messages below quote the
  // path, so a reused name would blur which file is meant.
  int made = 0;
  const auto responseFor = [&](const zt::EmbeddingSigner& subject, const zt::OcspOptions& o) {
    return pki_->dir
        .write("given-" + std::to_string(++made) + ".ocsp",
               zt::makeOcspResponse(subject.leaf, subject.ca, subject.ca, o))
        .string();
  };
  // Stale evidence settles nothing now, and says so for that certificate.
  zt::OcspOptions stale;
  // Valid from three days ago until two days ago, so the response is genuine and about the right
  // leaf but no longer current.
  stale.thisUpdate = zt::Time::fromNow(-3 * zt::kDay);
  stale.nextUpdate = zt::Time::fromNow(-2 * zt::kDay);
  const std::string staleFile = responseFor(quiet, stale);
  const auto old = runTool(pki_->signArgs(quiet, target, {"--revocation-evidence", staleFile}));
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_TRUE(contains(old.err,
                       "the revocation evidence for CN=Quiet Signer,OU=Code Signing,"
                       "O=Test PKI,C=DE (depth 0 of the signer's path), the OCSP "
                       "response in " +
                           staleFile + ", settles nothing now"))
      << old.err;
  EXPECT_FALSE(fs::exists(target));

  // A current response settles it; one about another certificate is left
  // out, and said so.
  const std::string unrelated = responseFor(*good_, {});
  const auto given = runTool(pki_->signArgs(
      quiet, target,
      {"--revocation-evidence", responseFor(quiet, {}), "--revocation-evidence", unrelated}));
  ASSERT_EQ(given.exitCode, 0) << given.err;
  // Compares all of stderr, so the note about the unrelated response must be the sole output. It
  // is a note and not an error: the exit code is still 0.
  EXPECT_EQ(given.err, "zycodesign sign: the OCSP response in " + unrelated +
                           " is about no certificate of the signer's or the time-stamping "
                           "authority's path; left out\n");
  const certs::RevocationInfoCoding decoded =
      certs::decodeRevocationInfoChoices(*sectionOf(target, ".revocation"));
  ASSERT_TRUE(decoded.ok());
  // Two responses were given and one is carried, so the unrelated one was not embedded either.
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
}

TEST_F(ZycodesignRevocation, AGivenRevocationCountsBesideAGoodPieceGivenFirst) {
  // Two given responses about the same leaf: the first says good, the
  // second revoked. Either order, the revocation refuses the signing.
  const zt::EmbeddingSigner quiet = pki_->signer({"Twice Given Signer", false, false});
  zt::OcspOptions revoked;
  revoked.status = zt::OcspStatus::Revoked;
  const std::string goodFile =
      pki_->dir.write("twice-good.ocsp", zt::makeOcspResponse(quiet.leaf, quiet.ca, quiet.ca, {}))
          .string();
  const std::string revokedFile =
      pki_->dir
          .write("twice-revoked.ocsp",
                 zt::makeOcspResponse(quiet.leaf, quiet.ca, quiet.ca, revoked))
          .string();
  const std::string target = out("twice");
  // Both orders are tried because a search that stops at the first usable response would pass with
  // the revoked one in front and miss it behind the good one.
  for (const auto& order : {std::vector<std::string>{goodFile, revokedFile},
                            std::vector<std::string>{revokedFile, goodFile}}) {
    // Starts each pass without a target, so the check at its end speaks of this pass alone.
    // Removing a file that is not there is no error.
    fs::remove(target);
    const auto sign = runTool(pki_->signArgs(
        quiet, target, {"--revocation-evidence", order[0], "--revocation-evidence", order[1]}));
    EXPECT_EQ(sign.exitCode, 2) << sign.err;
    EXPECT_TRUE(contains(sign.err,
                         "CN=Twice Given Signer,OU=Code Signing,O=Test PKI,C=DE (depth 0 of "
                         "the signer's path) is revoked"))
        << sign.err;
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(ZycodesignRevocation, EvidenceTooLargeForTheSectionIsRefusedSuggestingOcsp) {
  // A CA whose CRL lists enough serials to pass 1 MiB.
  auto options = zt::CertOptions::codeSigningLeaf("Big CRL Signer");
  // The URL is written into the certificate before anything is served there. The CRL is put in
  // place below, and must be before the signing fetches it.
  options.crlDistributionPointUrl = pki_->crls.url("/big.crl");
  // Issued by the good signer's CA, so the same CA can sign the big CRL.
  const zt::EmbeddingSigner leaf = filesOf(good_->ca, zt::makeCert(options, &good_->ca), "big");
  zt::CrlOptions big;
  for (int i = 0; i < 52000; ++i) {
    char serial[16];
    // Gives distinct serials of eight hex digits, from 70000000 to 7000CB1F for i = 51999. The
    // leading 7 keeps the top bit clear, so each DER integer has four content bytes. An entry with
    // its date then takes at least 23 bytes, and 52000 of them about 1.19 million, past the
    // 1048576 of the limit.
    std::snprintf(serial, sizeof serial, "7%07X", i);
    big.revokedSerialsHex.push_back(serial);
  }
  const zt::Crl crl = zt::makeCrl(good_->ca, big);
  // Guards the setup: if the entries ever became smaller, the test would fail here and not with a
  // puzzling success of the signing.
  ASSERT_GT(crl.der.size(), std::size_t{1} << 20);
  pki_->crls.serveAt("/big.crl", crl.der);
  const std::string target = out("big");
  const auto sign = runTool(pki_->signArgs(leaf, target));
  EXPECT_EQ(sign.exitCode, 2);
  EXPECT_TRUE(contains(sign.err, "the revocation evidence does not fit .revocation: ")) << sign.err;
  EXPECT_TRUE(contains(sign.err, "1048576")) << sign.err;
  // The message has to name the piece to blame and, below, the way out, since the size alone would
  // not tell the user which CRL to avoid.
  EXPECT_TRUE(contains(sign.err, "the largest piece is the CRL from " + pki_->crls.url("/big.crl")))
      << sign.err;
  EXPECT_TRUE(contains(sign.err, "OCSP response")) << sign.err;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignRevocation, OptionsThatCannotGoTogether) {
  const std::string target = out("usage");
  // The test makes no files called k and c. The refusal has to be about the missing option, not
  // about a key or certificate that cannot be read.
  const auto withoutEmbed = runTool({"sign", "--revocation-evidence", pki_->rootFile, "--key", "k",
                                     "--cert", "c", "-o", target, pki_->sample});
  EXPECT_EQ(withoutEmbed.exitCode, 2);
  EXPECT_TRUE(contains(withoutEmbed.err, "--embed-revocation")) << withoutEmbed.err;
  auto args = pki_->signArgs(*good_, target);
  // Counts from the end, so it relies on signArgs closing with the option, its value and three
  // more arguments. After the erase those three are last, and the insert puts the new pair in the
  // place of the old one.
  args.erase(args.end() - 5, args.end() - 3);  // no --timestamp-url
  args.insert(args.end() - 3, {"--timestamp-response", pki_->rootFile});
  const auto response = runTool(args);
  EXPECT_EQ(response.exitCode, 2);
  EXPECT_TRUE(contains(response.err, "--embed-revocation excludes --timestamp-response"))
      << response.err;
  // The root file is PEM but holds a certificate, so it shows that the content is judged and not
  // merely the encoding.
  const auto notEvidence =
      runTool(pki_->signArgs(*good_, target, {"--revocation-evidence", pki_->rootFile}));
  EXPECT_EQ(notEvidence.exitCode, 2);
  EXPECT_TRUE(contains(notEvidence.err, "--revocation-evidence " + pki_->rootFile +
                                            " is neither a DER OCSP response nor a DER or PEM CRL"))
      << notEvidence.err;
  // The three commands share the target, so this one check covers them all.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignRevocation, PrepareGathersForTheTimestampChainItIsGiven) {
  const std::string prepared = out("prepared");
  // The part both runs have in common. No time-stamp URL is among the options, so the authority's
  // path has to be given as a file.
  const std::vector<std::string> common{
      "prepare", "--embed-revocation", "--cert",        good_->cert,
      "--chain", good_->chain,         "--trust-store", pki_->rootFile};
  auto args = common;
  args.insert(args.end(), {"-o", prepared, pki_->sample});
  const auto missing = runTool(args);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(contains(missing.err, "prepare --embed-revocation needs --timestamp-chain TSA-PEM"))
      << missing.err;

  args = common;
  // The TSA's certificate comes first and its CA second, the pair whose revocation evidence is to
  // be gathered.
  args.insert(args.end(),
              {"--timestamp-chain",
               pki_->dir.write("tsa-chain.pem", pki_->tsa.pem() + pki_->tsaCa.pem()).string(), "-o",
               prepared, pki_->sample});
  const auto ready = runTool(args);
  ASSERT_EQ(ready.exitCode, 0) << ready.err;
  const certs::RevocationInfoCoding decoded =
      certs::decodeRevocationInfoChoices(*sectionOf(prepared, ".revocation"));
  ASSERT_TRUE(decoded.ok()) << decoded.reason;
  // The same counts as after sign with this signer: one response for the leaf, one CRL each from
  // the root and the TSA's CA.
  EXPECT_EQ(decoded.info.ocspResponses.size(), 1u);
  EXPECT_EQ(decoded.info.crls.size(), 2u);
}

// Both time-stamps below are made over the imprint that prepare printed, and both attach runs use
// the same signature file. The authority is thus the only difference between them.
TEST_F(ZycodesignRevocation, AttachRefusesATimestampFromAnAuthorityTheEvidenceDoesNotCover) {
  const std::string prepared = out("prepared-for-attach");
  const auto ready = runTool(
      {"prepare", "--embed-revocation", "--cert", good_->cert, "--chain", good_->chain,
       "--trust-store", pki_->rootFile, "--timestamp-chain",
       pki_->dir.write("attach-tsa-chain.pem", pki_->tsa.pem() + pki_->tsaCa.pem()).string(), "-o",
       prepared, pki_->sample});
  ASSERT_EQ(ready.exitCode, 0) << ready.err;
  const std::string label = "time-stamp imprint (SHA-512): ";
  const std::size_t at = ready.out.find(label);
  ASSERT_NE(at, std::string::npos) << ready.out;
  zt::Bytes imprint;
  // Reads the digits after the label in pairs up to the end of the line, so "0aff" gives the bytes
  // 0x0a and 0xff. A SHA-512 imprint has 128 digits, which the length check below turns into 64
  // bytes.
  for (std::size_t i = at + label.size(); i + 1 < ready.out.size() && ready.out[i] != '\n';
       i += 2) {
    imprint.push_back(static_cast<unsigned char>(std::stoi(ready.out.substr(i, 2), nullptr, 16)));
  }
  ASSERT_EQ(imprint.size(), 64u);

  // An authority of the same root under a CA of its own, whose CRL the
  // prepared file does not carry.
  const zt::Cert otherCa =
      zt::makeCert(zt::CertOptions::intermediateCa("Other TSA CA", 4), &pki_->root);
  const zt::Cert other =
      zt::makeCert(zt::CertOptions::timeStampingLeaf("Other Time Stamping"), &otherCa);
  const auto responseOf = [&](const zt::Cert& tsa, const zt::Cert& ca, const std::string& name) {
    zt::TimeStampOptions options;
    // The digest has to be the one the printed imprint was made with. The CA travels inside the
    // response, so that the authority's path can be built from it.
    options.imprintDigest = zt::Digest::Sha512;
    options.imprint = imprint;
    options.extraCertificates = {ca};
    return pki_->dir.write(name, zt::makeTimeStampResponse(tsa, options)).string();
  };
  // All zero bytes, which no key of the signer verifies. It also shows the order of the checks:
  // the first run must stop at the uncovered authority before the signature is looked at.
  const std::string signature = pki_->dir.write("attach.sig", zt::Bytes(256, 0)).string();
  const std::string target = out("attached");
  const auto uncovered =
      runTool({"attach", prepared, "--timestamp-response", responseOf(other, otherCa, "other.tsr"),
               "--signature", signature, "--trust-store", pki_->rootFile, "-o", target});
  EXPECT_EQ(uncovered.exitCode, 2);
  EXPECT_TRUE(contains(uncovered.err,
                       "the time-stamp is from an authority whose path the "
                       "revocation evidence in " +
                           prepared + " does not cover"))
      << uncovered.err;
  EXPECT_FALSE(fs::exists(target));
  // The authority it was prepared for passes; the zero signature is what
  // is refused then.
  const auto covered = runTool({"attach", prepared, "--timestamp-response",
                                responseOf(pki_->tsa, pki_->tsaCa, "covered.tsr"), "--signature",
                                signature, "--trust-store", pki_->rootFile, "-o", target});
  // Both runs exit with 2, so only the messages tell them apart. Getting as far as the signature
  // shows that the coverage check let this authority through.
  EXPECT_EQ(covered.exitCode, 2);
  EXPECT_FALSE(contains(covered.err, "does not cover")) << covered.err;
  EXPECT_TRUE(contains(covered.err, "the signature does not verify")) << covered.err;
}

}  // namespace
