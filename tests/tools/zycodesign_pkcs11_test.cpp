// zycodesign sign with a key that never leaves a PKCS#11 token: a SoftHSM2
// token initialised in a temporary SOFTHSM2_CONF, an RSA key generated
// inside it, reached through OpenSSL's pkcs11 engine, by the module's path
// and through p11-kit's proxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "signed_files.hpp"
#include "signer_files.hpp"
#include "test_pki.hpp"
#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::runTool;

// The same module is used to create the key with pkcs11-tool and to sign with it, so both see the
// token that SOFTHSM2_CONF points to.
constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
// The user PIN of the token. It is also one of the strings that must not turn up in the tool's
// output.
constexpr const char* kPin = "4711";
// The token and object names have to match the labels given to softhsm2-util and pkcs11-tool in
// SetUp. The URI carries no PIN; cases that want one append it.
constexpr const char* kUri = "pkcs11:token=zycodesign-test;object=release-signer";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every test gets a token, a key and a certificate of its own, since the work is done in SetUp and
// not once for the suite. Nothing a test does to the token can reach the next one.
class ZycodesignPkcs11 : public ::testing::Test {
 protected:
  // The order matters: the configuration is in the environment before a tool runs, the token
  // exists before the key, and the public key is read back before a certificate can be issued for
  // it.
  void SetUp() override {
    const fs::path tokens = dir_.path() / "tokens";
    fs::create_directories(tokens);
    const fs::path conf = dir_.write("softhsm2.conf", "directories.tokendir = " + tokens.string() +
                                                          "\nobjectstore.backend = file\n");
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    ::setenv("ZY_TEST_TOKEN_PIN", kPin, 1);
    // --free takes a slot that is not yet initialised. The steps after this one find the token by
    // its label, so they do not depend on a slot number.
    const auto init = runTool(
        {"--init-token", "--free", "--label", "zycodesign-test", "--so-pin", "5678", "--pin", kPin},
        "/usr/bin/softhsm2-util");
    // A fatal failure in SetUp keeps the test body from running, so a broken token shows up here
    // and not as a signing error. TearDown still runs and clears the environment.
    ASSERT_EQ(init.exitCode, 0) << init.out << init.err;
    const auto generated = runTool(
        {"--module", kSoftHsmModule, "--token-label", "zycodesign-test", "--login", "--pin", kPin,
         "--keypairgen", "--key-type", "rsa:2048", "--label", "release-signer", "--id", "01"},
        "/usr/bin/pkcs11-tool");
    ASSERT_EQ(generated.exitCode, 0) << generated.out << generated.err;
    const fs::path publicKey = dir_.path() / "public.der";
    // Only the public half is read out, and without a login. The private key stays in the token.
    const auto read =
        runTool({"--module", kSoftHsmModule, "--token-label", "zycodesign-test", "--read-object",
                 "--type", "pubkey", "--label", "release-signer", "-o", publicKey.string()},
                "/usr/bin/pkcs11-tool");
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;

    // A certificate for the token's key, issued by the test PKI.
    zy::testing::HierarchyOptions options;
    // Puts the token's public key into the leaf certificate. A signature made inside the token can
    // then be verified with a certificate of the test PKI.
    options.leaf.key = zy::testing::Key::fromPublicKeyDer(zy::testing::readFile(publicKey));
    hierarchy_.emplace(zy::testing::makeHierarchy(options));
    cert_ = dir_.write("leaf.pem", hierarchy_->leaf.pem()).string();
    chain_ = dir_.write("chain.pem", zy::testing::chainPemOf(*hierarchy_)).string();
    root_ = dir_.write("root.pem", hierarchy_->root.pem()).string();
  }
  void TearDown() override {
    ::unsetenv("SOFTHSM2_CONF");
    ::unsetenv("ZY_TEST_TOKEN_PIN");
  }

  // Builds a sign command for the token's key. The extra options go before "-o" and the input
  // file, which stays the last argument.
  std::vector<std::string> signArgs(const std::string& out, std::vector<std::string> extra) const {
    std::vector<std::string> args{"sign", "--key",         kUri, "--cert", cert_, "--chain",
                                  chain_, "--trust-store", root_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out, zy::testing::signingSample().string()});
    return args;
  }

  zy::testing::TempDir dir_;
  // Optional because the hierarchy can be made only after SetUp has read the public key from the
  // token.
  std::optional<zy::testing::Hierarchy> hierarchy_;
  std::string cert_, chain_, root_;
};

TEST_F(ZycodesignPkcs11, SignsWithAKeyInsideTheTokenAndTheResultVerifies) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  // The first case names the module, the second leaves it out and so depends on p11-kit to find
  // the token. Both take the PIN from the variable set in SetUp.
  const Case cases[] = {
      {"module path", {"--pkcs11-module", kSoftHsmModule, "--key-pass-env", "ZY_TEST_TOKEN_PIN"}},
      {"p11-kit", {"--key-pass-env", "ZY_TEST_TOKEN_PIN"}},
  };
  for (const Case& c : cases) {
    const std::string out = (dir_.path() / "signed").string();
    // Both cases write to the same path. Removing the file first keeps the second verification
    // from passing on what the first case signed.
    fs::remove(out);
    const auto signed_ = runTool(signArgs(out, c.extra));
    ASSERT_EQ(signed_.exitCode, 0) << c.name << ": " << signed_.err;
    const auto verified = runTool({"verify", out, "--pinning", "skip", "--trust-store", root_});
    EXPECT_EQ(verified.exitCode, 0) << c.name << ": " << verified.out;
  }
}

// All three failures must end with status 2, a message that names the cause and no output file.
TEST_F(ZycodesignPkcs11, AWrongOrMissingPinIsAnErrorNeverAPrompt) {
  const std::string out = (dir_.path() / "signed").string();
  const std::string wrong = dir_.write("wrong-pin", std::string("0000\n")).string();
  const auto wrongPin =
      runTool(signArgs(out, {"--pkcs11-module", kSoftHsmModule, "--key-pass-file", wrong}));
  EXPECT_EQ(wrongPin.exitCode, 2);
  EXPECT_TRUE(contains(wrongPin.err, "no key " + std::string(kUri))) << wrongPin.err;
  const auto noPin = runTool(signArgs(out, {"--pkcs11-module", kSoftHsmModule}));
  EXPECT_EQ(noPin.exitCode, 2);
  EXPECT_TRUE(contains(noPin.err, "--key-pass-file FILE or --key-pass-env VARIABLE")) << noPin.err;
  // No PIN is given here either, yet the message is about the module: failing to load it is
  // reported ahead of the missing PIN.
  const auto badModule = runTool(signArgs(out, {"--pkcs11-module", "/nonexistent/module.so"}));
  EXPECT_EQ(badModule.exitCode, 2);
  EXPECT_TRUE(contains(badModule.err, "Unable to load PKCS#11 module")) << badModule.err;
  // One check is enough for the three runs above, as they share this output path.
  EXPECT_FALSE(fs::exists(out));
}

// Neither a PIN nor a line of the engine reaches the output, however the
// PIN is given and whatever fails.
TEST_F(ZycodesignPkcs11, NoPinAndNoLineOfTheEngineInTheOutput) {
  const std::string out = (dir_.path() / "signed").string();
  // The two wrong PINs, 80215 here and 97315 in the URIs, differ from each other and from the
  // right one, so a leaked value tells where it came from.
  const std::string wrong = dir_.write("wrong-pin-file", std::string("80215\n")).string();
  const std::string module = kSoftHsmModule;
  const struct {
    const char* what;
    std::string key;
    std::vector<std::string> extra;
    // For example, a key ending in ";pin-value=97315" must be shown ending in ";pin-value=***",
    // with the rest of the URI unchanged.
    std::string shown;  // the key as the message names it
  } cases[] = {
      {"wrong pin-value in the URI",
       std::string(kUri) + ";pin-value=97315",
       {"--pkcs11-module", module},
       std::string(kUri) + ";pin-value=***"},
      {"right pin-value, no such object",
       "pkcs11:token=zycodesign-test;object=absent;pin-value=" + std::string(kPin),
       {"--pkcs11-module", module},
       "pkcs11:token=zycodesign-test;object=absent;pin-value=***"},
      {"pin-value in the query",
       "pkcs11:token=zycodesign-test;object=absent?pin-value=" + std::string(kPin),
       {"--pkcs11-module", module},
       "pkcs11:token=zycodesign-test;object=absent?pin-value=***"},
      {"pin-value, a module that does not load",
       std::string(kUri) + ";pin-value=97315",
       {"--pkcs11-module", "/nonexistent/module.so"},
       std::string(kUri) + ";pin-value=***"},
      {"wrong PIN from a file", kUri, {"--pkcs11-module", module, "--key-pass-file", wrong}, kUri},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built by hand because signArgs() fixes the key to kUri, while these cases vary it.
    std::vector<std::string> args{"sign",    "--key", c.key,           "--cert", cert_,
                                  "--chain", chain_,  "--trust-store", root_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-o", out, zy::testing::signingSample().string()});
    const auto result = runTool(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(
        contains(result.err, "zycodesign sign: no key " + c.shown + " in the PKCS#11 tokens"))
        << result.err;
    // Looks for all three PINs in both streams, whichever one the case uses.
    for (const char* secret : {"97315", "80215", kPin}) {
      EXPECT_FALSE(contains(result.out + result.err, secret)) << result.err;
    }
    // Wordings of the lower layers. The tool has to replace them with its own message, which the
    // check above expects.
    for (const char* engineLine : {"Login failed", "returned NULL", "The private key was not found",
                                   "Unable to load module"}) {
      EXPECT_FALSE(contains(result.err, engineLine)) << result.err;
    }
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
