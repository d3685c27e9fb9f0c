// Two-step signing exactly as docs/release-pipeline.md shows it: the block
// between its "two-step-signing" markers runs in bash, with curl asking a
// TSA on 127.0.0.1 and openssl checking the response and signing the
// digest; the result must verify. Then what attach refuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "test_tsa_server.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::runTool;
using zy::testing::TestTsaServer;

// True when `part` occurs anywhere in `text`; an empty `part` always matches.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The shell block of the document between the markers.
std::string documentedFlow() {
  // A document that cannot be opened reads as empty text, so neither marker is found and the
  // caller gets "" just as for a missing block.
  std::ifstream in(ZY_RELEASE_PIPELINE_DOC);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const auto begin = doc.find("<!-- two-step-signing -->\n```sh\n");
  const auto end = doc.find("```\n<!-- /two-step-signing -->");
  if (begin == std::string::npos || end == std::string::npos) {
    return "";
  }
  // Skips the marker and the opening fence; the text then runs up to the closing fence, keeping
  // the newline that ends its last command.
  const auto start = begin + std::string("<!-- two-step-signing -->\n```sh\n").size();
  return doc.substr(start, end - start);
}

class ZycodesignTwoStep : public ::testing::Test {
 protected:
  ZycodesignTwoStep()
      : hierarchy_(zy::testing::makeHierarchy()),
        signer_(dir_, "signer", hierarchy_),
        tsaCa_(zy::testing::makeCert(zy::testing::CertOptions::intermediateCa("Test TSA CA", 1),
                                     &hierarchy_.root)),
        tsa_(zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), &tsaCa_)) {}

  // Prepares the sample with room for a time-stamp as `prepared`; `imprint`
  // is the SHA-512 imprint prepare prints, to be time-stamped.
  void prepareStamped(const std::string& prepared, zy::testing::Bytes& imprint) {
    const auto prepare =
        runTool({"prepare", zy::testing::signingSample().string(), "--cert", signer_.cert,
                 "--chain", signer_.chain, "--trust-store", signer_.root, "-o", prepared});
    ASSERT_EQ(prepare.exitCode, 0) << prepare.err;
    const std::string marker = "time-stamp imprint (SHA-512): ";
    const auto at = prepare.out.find(marker);
    ASSERT_NE(at, std::string::npos) << prepare.out;
    const std::string hex = prepare.out.substr(at + marker.size(), 128);
    imprint.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      imprint.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }

  // Members are initialised in the order declared here: `signer_` needs `dir_` and `hierarchy_`,
  // and `tsa_` needs `tsaCa_`, so they must stay below what they use.
  zy::testing::TempDir dir_;
  zy::testing::Hierarchy hierarchy_;
  zy::testing::SignerFiles signer_;
  zy::testing::Cert tsaCa_;
  zy::testing::Cert tsa_;
};

TEST_F(ZycodesignTwoStep, TheDocumentedFlowSignsAFileThatVerifies) {
  const std::string flow = documentedFlow();
  ASSERT_FALSE(flow.empty()) << "no two-step-signing block in " << ZY_RELEASE_PIPELINE_DOC;
  const fs::path script = dir_.write("flow.sh", flow);
  TestTsaServer server(TestTsaServer::Mode::Good, tsa_, {tsaCa_});
  ::setenv("IN", zy::testing::signingSample().c_str(), 1);
  ::setenv("CERT", signer_.cert.c_str(), 1);
  ::setenv("CHAIN", signer_.chain.c_str(), 1);
  ::setenv("ROOTS", signer_.root.c_str(), 1);
  ::setenv("KEY", signer_.key.c_str(), 1);
  ::setenv("TSA_URL", server.url().c_str(), 1);
  ::setenv("TSA_ROOTS", signer_.root.c_str(), 1);
  // The folder of the tool under test comes first, so a bare command name in the script finds it
  // before an installed copy.
  const std::string path = zy::testing::toolPath().parent_path().string() + ":" +
                           (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);

  // After `-c`, bash takes the next arguments as `$0` and `$1`, here the folder and the script.
  // Changing folder first makes relative output names land in the temporary folder, and sourcing
  // with `.` keeps `-e`, `-u` and `pipefail` in force inside the script, so a failing step fails
  // the run.
  const auto ran = runTool(
      {"-euo", "pipefail", "-c", "cd \"$0\" && . \"$1\"", dir_.path().string(), script.string()},
      "/bin/bash");
  ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
  EXPECT_TRUE(contains(ran.out, "time-stamp imprint (SHA-512): ")) << ran.out;
  EXPECT_TRUE(contains(ran.out, "digest to sign (SHA-512): ")) << ran.out;
  // One time-stamp request for the whole flow; a second would mean that a step had asked again.
  EXPECT_EQ(server.requests(), 1);

  const std::string signedFile = (dir_.path() / "app.signed").string();
  const auto verified =
      runTool({"verify", signedFile, "--pinning", "skip", "--trust-store", signer_.root});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  const auto shown = runTool({"inspect", signedFile, "--trust-store", signer_.root});
  EXPECT_TRUE(contains(shown.out, "UTC (verified)")) << shown.out;
  // The prepared file's SHA-512 was the imprint: nothing but the time-stamp
  // and the signature differ from it.
  EXPECT_EQ(fs::file_size(signedFile), fs::file_size(dir_.path() / "app.prepared"));
}

TEST_F(ZycodesignTwoStep, AttachRefusesWhatDoesNotBelongToThePreparedFile) {
  const std::string prepared = (dir_.path() / "prepared").string();
  const auto prepare =
      runTool({"prepare", zy::testing::signingSample().string(), "--cert", signer_.cert, "--chain",
               signer_.chain, "--trust-store", signer_.root, "--no-timestamp", "--digest-out",
               (dir_.path() / "digest").string(), "-o", prepared});
  ASSERT_EQ(prepare.exitCode, 0) << prepare.err;
  const zy::testing::Bytes digest = zy::testing::readFile(dir_.path() / "digest");
  ASSERT_EQ(digest.size(), 64u);

  // A signature by another key, and one of another digest.
  const auto otherKey = zy::testing::key(zy::testing::KeyType::Rsa2048, 3);
  int made = 0;
  const auto sign = [&](const zy::testing::Key& key, const zy::testing::Bytes& what) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha512());
    std::size_t length = 512;
    zy::testing::Bytes signature(length);
    EVP_PKEY_sign(context, signature.data(), &length, what.data(), what.size());
    EVP_PKEY_CTX_free(context);
    signature.resize(length);
    return dir_.write("signature-" + std::to_string(++made), signature);
  };
  zy::testing::Bytes otherDigest = digest;
  otherDigest[0] ^= 1;
  const std::string out = (dir_.path() / "out").string();
  const std::string good = sign(hierarchy_.leaf.key(), digest).string();
  for (const auto& bad : {sign(otherKey, digest), sign(hierarchy_.leaf.key(), otherDigest)}) {
    const auto refused = runTool({"attach", prepared, "--signature", bad.string(), "--trust-store",
                                  signer_.root, "-o", out});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(contains(refused.err, "the signature does not verify with the certificate's key"))
        << refused.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // A prepared file without room for a time-stamp takes none.
  const std::string response = dir_.write("r.tsr", zy::testing::Bytes{0x30, 0x00}).string();
  const auto noRoom =
      runTool({"attach", prepared, "--timestamp-response", response, "--digest-out", "d"});
  EXPECT_EQ(noRoom.exitCode, 2);
  // The good signature works, and a signed file cannot be prepared again.
  const auto attached =
      runTool({"attach", prepared, "--signature", good, "--trust-store", signer_.root, "-o", out});
  ASSERT_EQ(attached.exitCode, 0) << attached.err;
  const auto again = runTool({"attach", out, "--digest-out", "d"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_TRUE(contains(again.err, "is signed already")) << again.err;
}

// A prepared file with room for a time-stamp that was never placed: attach
// refuses to go on, and writes nothing, unless --no-timestamp says so; the
// file it then writes verifies with its time-stamp check ignored.
TEST_F(ZycodesignTwoStep, AnUnplacedTimestampIsRefusedUnlessNoTimestampIsGiven) {
  const std::string prepared = (dir_.path() / "prepared").string();
  ASSERT_EQ(runTool({"prepare", zy::testing::signingSample().string(), "--cert", signer_.cert,
                     "--chain", signer_.chain, "--trust-store", signer_.root, "-o", prepared})
                .exitCode,
            0);
  const std::string digest = (dir_.path() / "digest").string();
  const std::string out = (dir_.path() / "out").string();
  const std::string signature = (dir_.path() / "signature").string();
  const std::string refusal = "zycodesign attach: " + prepared +
                              " has room for a time-stamp that was never placed: give "
                              "--timestamp-response TSR, or --no-timestamp to sign it without "
                              "one; nothing was written\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"attach", prepared, "--digest-out", digest}, 2, refusal},
      {{"attach", prepared, "--no-timestamp", "--timestamp-response", digest, "--digest-out",
        digest},
       2,
       "zycodesign attach: --no-timestamp and --timestamp-response exclude each other\nTry "
       "'zycodesign attach --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    const auto result = runTool(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(fs::exists(digest));
  }

  // The digest of the file without a time-stamp, signed as a KMS would.
  ASSERT_EQ(runTool({"attach", prepared, "--no-timestamp", "--digest-out", digest}).exitCode, 0);
  const auto signedDigest = runTool({"pkeyutl", "-sign", "-inkey", signer_.key, "-pkeyopt",
                                     "digest:sha512", "-in", digest, "-out", signature},
                                    "/usr/bin/openssl");
  ASSERT_EQ(signedDigest.exitCode, 0) << signedDigest.err;
  const auto refused = runTool(
      {"attach", prepared, "--signature", signature, "--trust-store", signer_.root, "-o", out});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.err, refusal);
  EXPECT_FALSE(fs::exists(out));

  const auto attached = runTool({"attach", prepared, "--no-timestamp", "--signature", signature,
                                 "--trust-store", signer_.root, "-o", out});
  ASSERT_EQ(attached.exitCode, 0) << attached.err;
  EXPECT_EQ(attached.err,
            "zycodesign attach: --no-timestamp: signed without a time-stamp; the file verifies "
            "only while the signer certificate is valid\n");
  const auto verified =
      runTool({"verify", out, "--pinning", "skip", "--trust-store", signer_.root});
  EXPECT_EQ(verified.exitCode, 0);
  EXPECT_EQ(verified.out, out +
                              ": properly codesigned\n"
                              "  timestamp: ignored (timestamp.unparsable): not a time-stamp "
                              "response; ignored: the file is judged as of now and stops "
                              "verifying when its signer certificate expires\n");
  const auto json =
      runTool({"verify", out, "--pinning", "skip", "--trust-store", signer_.root, "--json"});
  EXPECT_TRUE(contains(json.out,
                       "{\"id\":\"timestamp\",\"outcome\":\"ignored\","
                       "\"reason\":\"timestamp.unparsable\""))
      << json.out;
}

// A response from a file is refused when its genTime lies more than five
// minutes ahead of the local clock, by sign and by both forms of attach, and
// nothing is written: no output, no digest, the prepared file unchanged.
TEST_F(ZycodesignTwoStep, ResponsesStampedInTheFutureAreRefused) {
  const std::string prepared = (dir_.path() / "prepared").string();
  zy::testing::Bytes imprint;
  ASSERT_NO_FATAL_FAILURE(prepareStamped(prepared, imprint));
  const zy::testing::Bytes preparedBytes = zy::testing::readFile(prepared);
  // A signature over `digest` by the signer's key, as a file.
  const auto signatureOver = [&](const zy::testing::Bytes& digest) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(hierarchy_.leaf.key().get(), nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, EVP_sha512());
    std::size_t length = 512;
    zy::testing::Bytes bytes(length);
    EVP_PKEY_sign(context, bytes.data(), &length, digest.data(), digest.size());
    EVP_PKEY_CTX_free(context);
    bytes.resize(length);
    return dir_.write("signature", bytes).string();
  };

  const struct {
    const char* what;
    long aheadSeconds;
    bool refused;
  } cases[] = {{"four minutes ahead", 4 * 60, false}, {"six minutes ahead", 6 * 60, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zy::testing::TimeStampOptions options;
    options.imprintDigest = zy::testing::Digest::Sha512;
    options.imprint = imprint;
    options.genTime = zy::testing::Time::fromNow(c.aheadSeconds);
    options.extraCertificates = {tsaCa_};
    const std::string response =
        dir_.write("ahead.tsr", zy::testing::makeTimeStampResponse(tsa_, options)).string();
    const std::string copy = (dir_.path() / "prepared-copy").string();
    fs::copy_file(prepared, copy, fs::copy_options::overwrite_existing);
    const std::string out = (dir_.path() / "out").string();
    const std::string digestOut = (dir_.path() / "digest-out").string();
    fs::remove(out);
    fs::remove(digestOut);

    const auto inPlace = runTool({"attach", copy, "--timestamp-response", response, "--trust-store",
                                  signer_.root, "--digest-out", digestOut});
    // The digest of the stamped file when the response was placed, for the
    // signature of the copying form.
    const std::string signature = signatureOver(
        fs::exists(digestOut) ? zy::testing::readFile(digestOut) : zy::testing::Bytes(64, 0));
    const auto copied =
        runTool({"attach", prepared, "--timestamp-response", response, "--signature", signature,
                 "--trust-store", signer_.root, "-o", out});
    const std::string target = (dir_.path() / "signed").string();
    fs::remove(target);
    auto args = signer_.signArgs(target, zy::testing::signingSample().string());
    args.insert(args.end() - 3, {"--timestamp-response", response});
    const auto signedNow = runTool(args);
    if (!c.refused) {
      EXPECT_EQ(inPlace.exitCode, 0) << inPlace.err;
      EXPECT_EQ(copied.exitCode, 0) << copied.err;
      EXPECT_EQ(signedNow.exitCode, 0) << signedNow.err;
      EXPECT_TRUE(fs::exists(out));
      EXPECT_TRUE(fs::exists(target));
      continue;
    }
    for (const auto* result : {&inPlace, &copied, &signedNow}) {
      EXPECT_EQ(result->exitCode, 2) << result->err;
      EXPECT_TRUE(contains(result->err,
                           "the time-stamp response " + response + " is refused: its genTime is "))
          << result->err;
      EXPECT_TRUE(
          contains(result->err, " s ahead of the local clock, more than the 5 minutes allowed"))
          << result->err;
    }
    EXPECT_EQ(zy::testing::readFile(copy), preparedBytes);
    EXPECT_FALSE(fs::exists(digestOut));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(target));
  }
}

// A response that the verifier would not accept (here by an authority under
// a root the trust store does not hold) is refused by both forms of attach
// before it is placed, with the verifier's reason: no digest, no output, the
// prepared file as it was.
TEST_F(ZycodesignTwoStep, AttachRefusesAResponseTheVerifierWouldNotAccept) {
  const std::string prepared = (dir_.path() / "prepared").string();
  zy::testing::Bytes imprint;
  ASSERT_NO_FATAL_FAILURE(prepareStamped(prepared, imprint));
  auto rootOptions = zy::testing::CertOptions::rootCa("Unknown TSA Root");
  rootOptions.keyIndex = 8;
  const zy::testing::Cert unknownRoot = zy::testing::makeCert(rootOptions);
  const zy::testing::Cert unknownTsa = zy::testing::makeCert(
      zy::testing::CertOptions::timeStampingLeaf("Unknown TSA"), &unknownRoot);
  zy::testing::TimeStampOptions options;
  options.imprintDigest = zy::testing::Digest::Sha512;
  options.imprint = imprint;
  const std::string response =
      dir_.write("unknown.tsr", zy::testing::makeTimeStampResponse(unknownTsa, options)).string();
  const zy::testing::Bytes preparedBytes = zy::testing::readFile(prepared);
  const std::string digest = (dir_.path() / "digest").string();
  const std::string signature = dir_.write("signature", zy::testing::Bytes(256, 1)).string();
  const std::string out = (dir_.path() / "out").string();
  const std::string refusal =
      "zycodesign attach: the time-stamp response " + response +
      " is refused: the verifier does not accept it: the response's status, signature or TSA "
      "certificate does not verify (error:17800064:time stamp routines::certificate verify "
      "error: Verify error:unable to get local issuer certificate) (timestamp.untrusted-tsa); "
      "nothing was written\n";
  const std::vector<std::vector<std::string>> forms = {
      {"attach", prepared, "--timestamp-response", response, "--trust-store", signer_.root,
       "--digest-out", digest},
      {"attach", prepared, "--timestamp-response", response, "--signature", signature,
       "--trust-store", signer_.root, "-o", out},
  };
  for (const auto& form : forms) {
    const auto refused = runTool(form);
    EXPECT_EQ(refused.exitCode, 2) << form[4];
    EXPECT_EQ(refused.err, refusal) << form[4];
    EXPECT_EQ(refused.out, "") << form[4];
    EXPECT_EQ(zy::testing::readFile(prepared), preparedBytes);
    EXPECT_FALSE(fs::exists(digest));
    EXPECT_FALSE(fs::exists(out));
  }
}

// attach checks the prepared file's signer again, against the trust store it
// is given: a root it does not trust is named as such, before anything is
// written.
TEST_F(ZycodesignTwoStep, AttachChecksTheSignerAgainstItsTrustStore) {
  const std::string prepared = (dir_.path() / "prepared").string();
  const std::string digest = (dir_.path() / "digest").string();
  ASSERT_EQ(runTool({"prepare", zy::testing::signingSample().string(), "--cert", signer_.cert,
                     "--chain", signer_.chain, "--trust-store", signer_.root, "--no-timestamp",
                     "--digest-out", digest, "-o", prepared})
                .exitCode,
            0);
  auto otherOptions = zy::testing::CertOptions::rootCa("Another Root");
  otherOptions.keyIndex = 7;
  const std::string otherRoot =
      dir_.write("other-root.pem", zy::testing::makeCert(otherOptions).pem()).string();
  const std::string signature = dir_.write("signature", zy::testing::Bytes(256, 1)).string();
  const std::string out = (dir_.path() / "out").string();
  const auto refused = runTool(
      {"attach", prepared, "--signature", signature, "--trust-store", otherRoot, "-o", out});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "the signer certificate does not chain to a trusted root"))
      << refused.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

// The signer must be fit to sign code by the verifier's own rule, in prepare
// and again in attach (for the certificate the prepared file carries):
// refused with the reason in the user's terms before anything is written.
TEST_F(ZycodesignTwoStep, ASignerUnfitForCodeSigningIsRefusedBeforeAnythingIsWritten) {
  const auto leafWith = [&](const std::function<void(zy::testing::CertOptions&)>& change) {
    zy::testing::CertOptions options = zy::testing::CertOptions::codeSigningLeaf();
    change(options);
    return zy::testing::makeCert(options, &hierarchy_.intermediates.front());
  };
  // Longer than the unfit certificates below, so that theirs fit in its place.
  const zy::testing::Cert padded = leafWith([](auto& leaf) {
    leaf.rawExtensions = {zy::testing::RawExtension{zy::testing::oid::kUnknownExtension, false, [] {
                                                      zy::testing::Bytes value{0x04, 0x81, 200};
                                                      value.resize(value.size() + 200, 'p');
                                                      return value;
                                                    }()}};
  });
  const std::string paddedCert = dir_.write("padded-leaf.pem", padded.pem()).string();
  const std::string sample = zy::testing::signingSample().string();
  const std::string sealed = (dir_.path() / "sealed").string();
  const std::string digest = (dir_.path() / "digest").string();
  const std::string signedOut = (dir_.path() / "signed").string();
  const struct {
    const char* name;
    zy::testing::Cert leaf;
    std::string reason;
  } cases[] = {
      {"CA certificate", leafWith([](auto& leaf) {
         leaf.basicConstraints = zy::testing::BasicConstraints{true, std::nullopt, true};
       }),
       "the certificate /C=DE/O=Test PKI/OU=Code Signing/CN=Test Code Signing is a CA certificate "
       "(basic constraints cA=TRUE): "
       "a CA signs certificates, not files\n"},
      {"serverAuth only",
       leafWith([](auto& leaf) { leaf.extendedKeyUsages = {zy::testing::oid::kServerAuth}; }),
       "the certificate /C=DE/O=Test PKI/OU=Code Signing/CN=Test Code Signing does not allow code "
       "signing (extended key usage "
       "codeSigning)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cert = dir_.write("unfit-leaf.pem", c.leaf.pem()).string();
    const auto prepared =
        runTool({"prepare", sample, "--cert", cert, "--chain", signer_.chain, "--trust-store",
                 signer_.root, "--no-timestamp", "--digest-out", digest, "-o", sealed});
    EXPECT_EQ(prepared.exitCode, 2);
    EXPECT_EQ(prepared.err, "zycodesign prepare: " + c.reason);
    EXPECT_FALSE(fs::exists(sealed));
    EXPECT_FALSE(fs::exists(digest));

    // A prepared file whose .certificate is then replaced by the unfit one.
    ASSERT_EQ(
        runTool({"prepare", sample, "--cert", paddedCert, "--chain", signer_.chain, "--trust-store",
                 signer_.root, "--no-timestamp", "--digest-out", digest, "-o", sealed})
            .exitCode,
        0);
    zy::testing::Bytes bytes = zy::testing::readFile(sealed);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(padded.pem());
    ASSERT_NE(at, std::string::npos);
    std::string replacement = c.leaf.pem();
    ASSERT_LT(replacement.size(), padded.pem().size());
    replacement.resize(padded.pem().size(), '\n');
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<long>(at));
    const std::string swapped = dir_.write("swapped", bytes).string();
    const std::string signature = dir_.write("signature", zy::testing::Bytes(256, 1)).string();
    const auto attached = runTool({"attach", swapped, "--signature", signature, "--trust-store",
                                   signer_.root, "-o", signedOut});
    EXPECT_EQ(attached.exitCode, 2);
    EXPECT_EQ(attached.err, "zycodesign attach: " + c.reason);
    EXPECT_FALSE(fs::exists(signedOut));
    fs::remove(sealed);
    fs::remove(digest);
  }
}
