// zycodesign as its users run it: options, exit statuses, messages, files
// left behind, signed programs and libraries that still work, and
// time-stamps from a TSA over HTTP.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "signed_files.hpp"
#include "signer_files.hpp"
#include "system_certificates.hpp"
#include "test_pki.hpp"
#include "test_tsa_server.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::kDay;
using zy::testing::runTool;
using zy::testing::SignerFiles;
using zy::testing::TestTsaServer;
using zy::testing::Time;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Zycodesign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zy::testing::TempDir();
    hierarchy_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    signer_ = new SignerFiles(*dir_, "signer", *hierarchy_);
    sample_ = zy::testing::signingSample().string();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete hierarchy_;
    delete dir_;
  }

  std::string out(const std::string& name) const { return (dir_->path() / name).string(); }
  zy::testing::ToolResult verify(const std::string& file, const std::string& root) const {
    return runTool({"verify", file, "--pinning", "skip", "--trust-store", root});
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* hierarchy_;
  static SignerFiles* signer_;
  static std::string sample_;
};
zy::testing::TempDir* Zycodesign::dir_ = nullptr;
zy::testing::Hierarchy* Zycodesign::hierarchy_ = nullptr;
SignerFiles* Zycodesign::signer_ = nullptr;
std::string Zycodesign::sample_;

TEST_F(Zycodesign, HelpAndUsageErrors) {
  const auto help = runTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(contains(help.out, "zycodesign [--log] <command>"));
  EXPECT_EQ(runTool({}).exitCode, 2);
  EXPECT_EQ(runTool({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(runTool({"sign", "--key"}).exitCode, 2);
  EXPECT_EQ(runTool({"sign", "--key", "k", "-o", "x", "in"}).exitCode, 2);  // no --cert
  EXPECT_EQ(
      runTool({"sign", "--key", "k", "--cert", "c", "--timestamp-reserve", "-5", "-o", "x", "in"})
          .exitCode,
      2);
  const auto both = runTool({"verify", sample_, "--pinning", "skip", "--fingerprints", "default"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_TRUE(contains(both.err, "--fingerprints and --pinning exclude each other"));
  EXPECT_EQ(runTool({"verify", sample_, "--pinning", "sometimes"}).exitCode, 2);
}

TEST_F(Zycodesign, SignsAndVerifiesWithEveryPinningChoice) {
  const std::string signed_ = out("signed");
  const auto sign = runTool(signer_->signArgs(signed_, sample_));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_TRUE(contains(sign.out, "signed "));

  const auto skip = verify(signed_, signer_->root);
  EXPECT_EQ(skip.exitCode, 0) << skip.out << skip.err;
  EXPECT_EQ(skip.out, signed_ + ": properly codesigned\n");

  const std::string fingerprints =
      dir_->write(
              "fingerprints.txt",
              "# the test signer\n" +
                  zy::testing::toHex(hierarchy_->leaf.fingerprint(zy::testing::Digest::Sha256)) +
                  "\n")
          .string();
  EXPECT_EQ(
      runTool({"verify", signed_, "--fingerprints", fingerprints, "--trust-store", signer_->root})
          .exitCode,
      0);
  const std::string others = dir_->write("others.txt", std::string(64, 'A') + "\n").string();
  const auto unpinned =
      runTool({"verify", signed_, "--fingerprints", others, "--trust-store", signer_->root});
  EXPECT_EQ(unpinned.exitCode, 1);
  EXPECT_TRUE(contains(unpinned.out, "NOT properly codesigned (Error 9")) << unpinned.out;

  // The default stores know neither this root nor this signer.
  const auto defaults = runTool({"verify", signed_});
  EXPECT_EQ(defaults.exitCode, 1);
  EXPECT_TRUE(contains(defaults.out, "NOT properly codesigned (Error ")) << defaults.out;
}

TEST_F(Zycodesign, VerifyReportsTheExceptionCode) {
  const auto missing = verify(out("does-not-exist"), signer_->root);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out,
            out("does-not-exist") + ": NOT properly codesigned (Invalid Binary: 14)\n");
  const auto unsigned_ = verify(sample_, signer_->root);
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_TRUE(contains(unsigned_.out, "(Invalid Binary: 15)"));
  // --log shows the library's records on stderr.
  const auto logged =
      runTool({"--log", "verify", sample_, "--pinning", "skip", "--trust-store", signer_->root});
  EXPECT_TRUE(contains(logged.err, "Invalid binary: '15' (path: '" + sample_ + "')")) << logged.err;
  EXPECT_FALSE(contains(unsigned_.err, "Invalid binary"));
}

TEST_F(Zycodesign, SignedProgramRunsAndSignedLibraryLoads) {
  const std::string program = out("program");
  ASSERT_EQ(runTool(signer_->signArgs(program, sample_)).exitCode, 0);
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
  const auto ran = runTool({}, program);
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, "signing sample ran\n");

  const std::string library = out("libsigned-sample.so");
  const fs::path input = zy::testing::signingSample().parent_path() / "libzy_sample_library.so";
  ASSERT_EQ(runTool(signer_->signArgs(library, input.string())).exitCode, 0);
  EXPECT_EQ(verify(library, signer_->root).exitCode, 0);
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Answer = int (*)();
  const auto answer = reinterpret_cast<Answer>(dlsym(handle, "zySampleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  dlclose(handle);
}

TEST_F(Zycodesign, RefusesWhatCannotBeSignedAndLeavesNoFile) {
  const auto withLeafKey = [](zy::testing::KeyType type) {
    zy::testing::HierarchyOptions options;
    options.leaf.keyType = type;
    return zy::testing::makeHierarchy(options);
  };
  const SignerFiles rsa1024(*dir_, "rsa1024", withLeafKey(zy::testing::KeyType::Rsa1024));
  const SignerFiles ec(*dir_, "ec", withLeafKey(zy::testing::KeyType::EcP256));
  const SignerFiles rsa3072(*dir_, "rsa3072", withLeafKey(zy::testing::KeyType::Rsa3072));
  const std::string otherKey =
      dir_->write("other-key.pem",
                  zy::testing::key(zy::testing::KeyType::Rsa2048, 3).privateKeyPem())
          .string();
  const std::string text = dir_->write("not-elf", std::string(200, 'x')).string();
  const std::string signed_ = out("already");
  ASSERT_EQ(runTool(signer_->signArgs(signed_, sample_)).exitCode, 0);
  const std::string elf32 = [&] {
    auto bytes = zy::testing::readFile(sample_);
    bytes[4] = 1;  // ELFCLASS32
    return dir_->write("elf32", bytes).string();
  }();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  const std::string target = out("refused");
  const Case cases[] = {
      {"RSA-1024", rsa1024.signArgs(target, sample_), "RSA-1024 keys are insecure and refused"},
      {"EC", ec.signArgs(target, sample_), "the key is not an RSA key"},
      {"RSA-3072", rsa3072.signArgs(target, sample_), "RSA keys of 3072 bits are not accepted"},
      {"not ELF", signer_->signArgs(target, text), "is not an ELF file"},
      {"ELF32", signer_->signArgs(target, elf32), "is not a 64-bit little-endian ELF file"},
      {"already signed", signer_->signArgs(target, signed_), "is already signed"},
      {"key of another certificate",
       {"sign", "--key", otherKey, "--cert", signer_->cert, "-o", target, sample_},
       "the private key does not belong to the certificate"},
      {"missing input", signer_->signArgs(target, out("nothing-here")), "cannot open"},
  };
  for (const Case& c : cases) {
    const auto result = runTool(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_TRUE(contains(result.err, c.message)) << c.name << ": " << result.err;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    EXPECT_FALSE(contains(entry.path().filename().string(), ".zycodesign-")) << entry.path();
  }
}

TEST_F(Zycodesign, InspectShowsSignerChainAndSections) {
  const std::string signed_ = out("inspected");
  ASSERT_EQ(runTool(signer_->signArgs(signed_, sample_)).exitCode, 0);
  const auto shown = runTool({"inspect", signed_});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "subject:     CN=Test Code Signing")) << shown.out;
  EXPECT_TRUE(contains(
      shown.out, zy::testing::toHex(hierarchy_->leaf.fingerprint(zy::testing::Digest::Sha256))));
  EXPECT_TRUE(contains(shown.out, "chain: 1 certificate(s)"));
  EXPECT_TRUE(contains(shown.out, "CN=Test Intermediate CA"));
  EXPECT_TRUE(contains(shown.out, "  .signature  offset 0x"));
  EXPECT_TRUE(contains(shown.out, "signature: 256 bytes"));
  EXPECT_TRUE(contains(shown.out, "time-stamp: none"));
  const auto unsigned_ = runTool({"inspect", sample_});
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_TRUE(contains(unsigned_.out, "signature: none"));
}

class ZycodesignTimestamps : public Zycodesign {
 protected:
  static void SetUpTestSuite() {
    Zycodesign::SetUpTestSuite();
    // A signer that expired an hour ago; the TSA stamps twelve hours ago.
    zy::testing::HierarchyOptions options;
    options.leaf.notBefore = Time::fromNow(-10 * kDay);
    options.leaf.notAfter = Time::fromNow(-3600);
    expired_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy(options));
    expiredFiles_ = new SignerFiles(*dir_, "expired", *expired_);
    tsaCa_ = new zy::testing::Cert(zy::testing::makeCert(
        zy::testing::CertOptions::intermediateCa("Test TSA CA", 1), &expired_->root));
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), tsaCa_));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete tsaCa_;
    delete expiredFiles_;
    delete expired_;
    Zycodesign::TearDownTestSuite();
  }
  std::vector<std::string> stampedArgs(const std::string& target, const std::string& url) const {
    auto args = expiredFiles_->signArgs(target, sample_);
    args.insert(args.end() - 3, {"--timestamp-url", url, "--timestamp-timeout", "2"});
    return args;
  }

  static zy::testing::Hierarchy* expired_;
  static SignerFiles* expiredFiles_;
  static zy::testing::Cert* tsaCa_;
  static zy::testing::Cert* tsa_;
};
zy::testing::Hierarchy* ZycodesignTimestamps::expired_ = nullptr;
SignerFiles* ZycodesignTimestamps::expiredFiles_ = nullptr;
zy::testing::Cert* ZycodesignTimestamps::tsaCa_ = nullptr;
zy::testing::Cert* ZycodesignTimestamps::tsa_ = nullptr;

TEST_F(ZycodesignTimestamps, TsaOverHttpMakesTheExpiredSignerPass) {
  const std::string plain = out("expired-plain");
  ASSERT_EQ(runTool(expiredFiles_->signArgs(plain, sample_)).exitCode, 0);
  const auto withoutStamp = verify(plain, expiredFiles_->root);
  EXPECT_EQ(withoutStamp.exitCode, 1);
  EXPECT_TRUE(contains(withoutStamp.out, "(Error 5:")) << withoutStamp.out;

  TestTsaServer server(TestTsaServer::Mode::Good, *tsa_, {*tsaCa_});
  const std::string stamped = out("expired-stamped");
  const auto sign = runTool(stampedArgs(stamped, server.url()));
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(verify(stamped, expiredFiles_->root).exitCode, 0);
  const auto shown = runTool({"inspect", stamped, "--trust-store", expiredFiles_->root});
  EXPECT_TRUE(contains(shown.out, "UTC (verified)")) << shown.out;
}

// With the default trust store, inspect finds a TSA root that only the
// system's hashed certificate directory holds.
TEST_F(ZycodesignTimestamps, InspectFindsATsaRootInTheSystemDirectory) {
  auto rootOptions = zy::testing::CertOptions::rootCa("System TSA Root");
  rootOptions.keyIndex = 8;
  const auto systemRoot = zy::testing::makeCert(rootOptions);
  const auto systemCa = zy::testing::makeCert(
      zy::testing::CertOptions::intermediateCa("System TSA CA", 2), &systemRoot);
  const auto systemTsa =
      zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf("System TSA"), &systemCa);
  TestTsaServer server(TestTsaServer::Mode::Good, systemTsa, {systemCa});
  const std::string stamped = out("system-tsa-stamped");
  ASSERT_EQ(runTool(stampedArgs(stamped, server.url())).exitCode, 0);

  for (const bool inDirectory : {true, false}) {
    const zy::testing::SystemCertificates system;  // the tool inherits the variables
    system.addToDirectory(inDirectory ? systemRoot : expired_->root);
    const auto shown = runTool({"inspect", stamped});
    EXPECT_EQ(contains(shown.out, "UTC (verified)"), inDirectory) << shown.out;
  }
}

TEST_F(ZycodesignTimestamps, TsaFailuresFailSigningAndLeaveNoFile) {
  struct Case {
    TestTsaServer::Mode mode;
    const char* message;
  };
  const Case cases[] = {
      {TestTsaServer::Mode::HttpError, "failed or did not answer within 2 s"},
      {TestTsaServer::Mode::NotDer, "not a DER TimeStampResp"},
      {TestTsaServer::Mode::Rejection, "refused the request (PKIStatus 2)"},
      {TestTsaServer::Mode::WrongNonce, "does not answer this request"},
      {TestTsaServer::Mode::Silent, "within 2 s"},
  };
  const std::string target = out("tsa-failed");
  for (const Case& c : cases) {
    TestTsaServer server(c.mode, *tsa_, {*tsaCa_});
    const auto result = runTool(stampedArgs(target, server.url()));
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_TRUE(contains(result.err, c.message)) << c.message << ": " << result.err;
    EXPECT_FALSE(fs::exists(target)) << c.message;
  }
  // Nobody listening at all.
  const auto nobody = runTool(stampedArgs(target, "http://127.0.0.1:1/tsa"));
  EXPECT_EQ(nobody.exitCode, 1);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignTimestamps, ResponseFromAFile) {
  // A response for some other datum is placed with a warning and then
  // ignored by the verifier; one larger than the reserve is refused.
  zy::testing::TimeStampOptions options;
  options.imprintDigest = zy::testing::Digest::Sha512;
  options.imprint = zy::testing::Bytes(64, 0x11);
  options.genTime = Time::fromNow(-12 * 3600);
  options.extraCertificates = {*tsaCa_};
  const auto response = zy::testing::makeTimeStampResponse(*tsa_, options);
  const std::string file = dir_->write("response.tsr", response).string();

  const std::string target = out("from-file");
  auto args = expiredFiles_->signArgs(target, sample_);
  args.insert(args.end() - 3, {"--timestamp-response", file});
  const auto placed = runTool(args);
  EXPECT_EQ(placed.exitCode, 0) << placed.err;
  EXPECT_TRUE(contains(placed.err, "does not cover this file"));
  EXPECT_EQ(verify(target, expiredFiles_->root).exitCode, 1);
  const auto shown = runTool({"inspect", target, "--trust-store", expiredFiles_->root});
  EXPECT_TRUE(contains(shown.out, "(NOT verified: the message imprint does not match the file)"))
      << shown.out;

  fs::remove(target);
  args.insert(args.end() - 3, {"--timestamp-reserve", "100"});
  const auto tooLarge = runTool(args);
  EXPECT_EQ(tooLarge.exitCode, 1);
  EXPECT_TRUE(contains(tooLarge.err, "does not fit the reserve of 100 bytes")) << tooLarge.err;
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
