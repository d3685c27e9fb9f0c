// zycodesign as its users run it: options, exit statuses, messages, files
// left behind, signed programs and libraries that still work, and
// time-stamps from a TSA over HTTP.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "signed_files.hpp"
#include "signer_files.hpp"
#include "system_certificates.hpp"
#include "test_pki.hpp"
#include "test_tsa_server.hpp"
#include "tool_runner.hpp"

// Runs the signing tool as a program and judges it by its exit status, by its text on stdout and
// stderr, and by the files it leaves. The base fixture makes one temporary directory, one
// certificate hierarchy and one set of signer files per suite. A derived fixture adds a
// time-stamping certificate under the same root, so one trust store covers both. Tests take the
// signer's argument list, edit it by position, run the tool and pass the result to verify or
// inspect. Files in the shared directory outlive the test that wrote them, so a reused name must
// be removed or overwritten first.
extern char** environ;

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

// The state is static because gtest calls SetUpTestSuite once per suite, not once per test, so the
// certificates are made only once for a whole suite. Tests must therefore not change these
// objects.
class Zycodesign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the signer files are built from the directory and the hierarchy, so both
    // must exist first.
    dir_ = new zy::testing::TempDir();
    hierarchy_ = new zy::testing::Hierarchy(zy::testing::makeHierarchy());
    signer_ = new SignerFiles(*dir_, "signer", *hierarchy_);
    sample_ = zy::testing::signingSample().string();
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation. The pointers are valid only between SetUpTestSuite
    // and this call, and a later suite that shares them assigns them anew.
    delete signer_;
    delete hierarchy_;
    delete dir_;
  }

  // Only composes a path in the shared directory and creates nothing, so it also serves for files
  // that must not exist.
  std::string out(const std::string& name) const { return (dir_->path() / name).string(); }
  // Skips pinning and trusts only the root passed in, so that the outcome depends on the file and
  // its chain and not on the tool's built-in list of signers.
  zy::testing::ToolResult verify(const std::string& file, const std::string& root) const {
    return runTool({"verify", file, "--pinning", "skip", "--trust-store", root});
  }

  static zy::testing::TempDir* dir_;
  static zy::testing::Hierarchy* hierarchy_;
  static SignerFiles* signer_;
  // Path of the unsigned ELF program that serves as the input for signing. It must stay unsigned,
  // because tests also expect verify and inspect to report it as such.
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
  // Status 2 stands for a command line or an input that cannot be used, while status 1 is kept for
  // a file that was examined and found not properly signed.
  EXPECT_EQ(runTool({}).exitCode, 2);
  EXPECT_EQ(runTool({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(runTool({"sign", "--key"}).exitCode, 2);
  EXPECT_EQ(runTool({"sign", "--key", "k", "-o", "x", "in"}).exitCode, 2);  // no --cert
  // A negative reserve has to be refused as a value. The key and certificate names here are
  // dummies, so the status alone does not tell which complaint came first.
  EXPECT_EQ(
      runTool({"sign", "--key", "k", "--cert", "c", "--timestamp-reserve", "-5", "-o", "x", "in"})
          .exitCode,
      2);
  // The sample exists and could be examined, which would give status 1 for an unsigned file;
  // status 2 shows that the conflict of options is found instead.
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
  // The whole of stdout is compared, so a good file must give exactly one line and nothing after
  // it.
  EXPECT_EQ(skip.out, signed_ + ": properly codesigned\n");

  // The list begins with a comment line to show that the parser skips it and still finds the
  // fingerprint below.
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
  // 64 hex digits are 32 bytes, the length of a SHA-256 fingerprint. The list is thus well formed
  // and merely names somebody else, so the failure comes from pinning and not from parsing.
  const std::string others = dir_->write("others.txt", std::string(64, 'A') + "\n").string();
  const auto unpinned =
      runTool({"verify", signed_, "--fingerprints", others, "--trust-store", signer_->root});
  EXPECT_EQ(unpinned.exitCode, 1);
  EXPECT_TRUE(contains(unpinned.out, "NOT properly codesigned (Error 9")) << unpinned.out;

  // The default stores know neither this root nor this signer.
  const auto defaults = runTool({"verify", signed_});
  // Only the start of the error is compared here, since both the root and the signer are unknown;
  // the inspect test pins down which of the two is reported.
  EXPECT_EQ(defaults.exitCode, 1);
  EXPECT_TRUE(contains(defaults.out, "NOT properly codesigned (Error ")) << defaults.out;
}

TEST_F(Zycodesign, VerifyReportsTheExceptionCode) {
  const auto missing = verify(out("does-not-exist"), signer_->root);
  // A file that is not there is an input that cannot be used: status 2.
  EXPECT_EQ(missing.exitCode, 2);
  // The first line is the verdict with its code and the second names the failed check. The path
  // appears in both, so each is put together from the same name.
  EXPECT_EQ(missing.out,
            out("does-not-exist") +
                ": NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
                "  file: failed (file.not-found): cannot open " +
                out("does-not-exist") + ": No such file or directory\n");
  // Unlike the missing file, this one can be read and judged, so the verdict is negative with
  // status 1.
  const auto unsigned_ = verify(sample_, signer_->root);
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_TRUE(contains(unsigned_.out, "(Invalid Binary: 15: the file is not signed)\n"));
  // --log shows the library's records on stderr.
  const auto logged =
      runTool({"--log", "verify", sample_, "--pinning", "skip", "--trust-store", signer_->root});
  EXPECT_TRUE(contains(logged.err, "Invalid binary: '15' (path: '" + sample_ + "')")) << logged.err;
  // The earlier run on the same file had no --log, so the record must be missing there; otherwise
  // the option would make no difference.
  EXPECT_FALSE(contains(unsigned_.err, "Invalid binary"));
}

TEST_F(Zycodesign, SignedProgramRunsAndSignedLibraryLoads) {
  const std::string program = out("program");
  ASSERT_EQ(runTool(signer_->signArgs(program, sample_)).exitCode, 0);
  // The output is a new file, so the execute permission has to be carried over from the input or
  // the program could not be started below.
  EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The second argument replaces the tool as the program to run, so this starts the signed copy
  // itself, without arguments.
  const auto ran = runTool({}, program);
  EXPECT_EQ(ran.exitCode, 0);
  EXPECT_EQ(ran.out, "signing sample ran\n");

  const std::string library = out("libsigned-sample.so");
  // The sample library is expected in the same folder as the sample program.
  const fs::path input = zy::testing::signingSample().parent_path() / "libzy_sample_library.so";
  ASSERT_EQ(runTool(signer_->signArgs(library, input.string())).exitCode, 0);
  EXPECT_EQ(verify(library, signer_->root).exitCode, 0);
  // RTLD_NOW resolves the undefined functions during dlopen, so a library damaged by signing is
  // more likely to fail here, with a message from dlerror, than at a later call.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Answer = int (*)();
  const auto answer = reinterpret_cast<Answer>(dlsym(handle, "zySampleAnswer"));
  ASSERT_NE(answer, nullptr);
  // Calling into the library shows that its code still works after signing, which a successful
  // load alone would not prove.
  EXPECT_EQ(answer(), 42);
  dlclose(handle);
}

// Looks for the marker that the tool puts into the names of its temporary files. It looks at the
// whole directory, so a leftover from an earlier test of the suite is reported here as well;
// subfolders are not entered.
void expectNoTemporaryFiles(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(contains(entry.path().filename().string(), ".zycodesign-")) << entry.path();
  }
}

TEST_F(Zycodesign, RefusesWhatCannotBeSignedAndLeavesNoFile) {
  // Builds a complete hierarchy in which only the leaf's options differ from the defaults. Each
  // signer below thus has one defect, and the message can be tied to it.
  const auto withLeaf = [](const std::function<void(zy::testing::CertOptions&)>& change) {
    zy::testing::HierarchyOptions options;
    change(options.leaf);
    return zy::testing::makeHierarchy(options);
  };
  const SignerFiles rsa1024(
      *dir_, "rsa1024", withLeaf([](auto& leaf) { leaf.keyType = zy::testing::KeyType::Rsa1024; }));
  const SignerFiles ec(*dir_, "ec",
                       withLeaf([](auto& leaf) { leaf.keyType = zy::testing::KeyType::EcP256; }));
  // Larger than the accepted key and still refused: the tool takes a fixed size, not a minimum.
  // RSA-1024 gets a different message because it is refused as insecure.
  const SignerFiles rsa3072(
      *dir_, "rsa3072", withLeaf([](auto& leaf) { leaf.keyType = zy::testing::KeyType::Rsa3072; }));
  // Both ends of the validity are moved, so that the period is still a proper one that lies wholly
  // in the past.
  const SignerFiles expired(*dir_, "expired", withLeaf([](auto& leaf) {
    leaf.notBefore = Time::fromNow(-10 * kDay);
    leaf.notAfter = Time::fromNow(-3600);
  }));
  const SignerFiles future(*dir_, "future",
                           withLeaf([](auto& leaf) { leaf.notBefore = Time::fromNow(kDay); }));
  const SignerFiles noSigning(*dir_, "no-signing", withLeaf([](auto& leaf) {
    // The usage is present but leaves out digitalSignature. That differs from a certificate
    // without the extension, which would state no limit.
    leaf.keyUsage = zy::testing::KeyUsage{zy::testing::kKeyEncipherment, true};
  }));
  const SignerFiles serverOnly(*dir_, "server-only", withLeaf([](auto& leaf) {
    leaf.extendedKeyUsages = {zy::testing::oid::kServerAuth};
  }));
  // A CA certificate with every usage a signer needs: refused by its CA flag.
  const SignerFiles caLeaf(*dir_, "ca-leaf", withLeaf([](auto& leaf) {
    leaf.basicConstraints = zy::testing::BasicConstraints{true, std::nullopt, true};
  }));
  // A path that signed files refuse (a leaf signed with SHA-1 under
  // security level 2) although the chain itself validates.
  const SignerFiles weakPath(*dir_, "weak-path",
                             withLeaf([](auto& leaf) { leaf.digest = zy::testing::Digest::Sha1; }));
  // A key of the same type and size as the signer's, so nothing but the comparison with the
  // certificate can refuse it.
  const std::string otherKey =
      dir_->write("other-key.pem",
                  zy::testing::key(zy::testing::KeyType::Rsa2048, 3).privateKeyPem())
          .string();
  const std::string text = dir_->write("not-elf", std::string(200, 'x')).string();
  // A properly signed file, made here to serve as input: signing it again must be refused.
  const std::string signed_ = out("already");
  ASSERT_EQ(runTool(signer_->signArgs(signed_, sample_)).exitCode, 0);
  // Byte 4 of an ELF header holds the class. The magic number before it stays intact, so the file
  // is recognised as ELF and refused for its class, unlike the plain text file.
  const std::string elf32 = [&] {
    auto bytes = zy::testing::readFile(sample_);
    bytes[4] = 1;  // ELFCLASS32
    return dir_->write("elf32", bytes).string();
  }();

  // One refused run: what the tool is given, its exit status, and a part of its message on stderr.
  // The name only labels failures.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  // Shared by the runs in the table. None of them may create it, so it needs no removal between
  // cases, and a file left by one would also fail those after it.
  const std::string target = out("refused");
  auto withoutChain = signer_->signArgs(target, sample_);
  // The argument list is: sign, --key, K, --cert, C, --chain, CH, --trust-store, R, -o, target,
  // input. Elements 5 and 6 are therefore the --chain option and its value. A change to that order
  // in signArgs breaks this edit.
  withoutChain.erase(withoutChain.begin() + 5, withoutChain.begin() + 7);
  auto defaultRoots = signer_->signArgs(target, sample_);
  // Elements 7 and 8 are --trust-store and its value. The intermediate is still given, so only the
  // root is missing.
  defaultRoots.erase(defaultRoots.begin() + 7, defaultRoots.begin() + 9);
  // Expected texts that end in a newline also fix the end of the message. The two cases with an
  // incomplete chain share the same library error but must give different advice: one asks for
  // --chain, the other for the root.
  const Case cases[] = {
      {"RSA-1024", rsa1024.signArgs(target, sample_), 2, "RSA-1024 keys are insecure and refused"},
      {"EC", ec.signArgs(target, sample_), 2, "the key is not an RSA key"},
      {"RSA-3072", rsa3072.signArgs(target, sample_), 2, "RSA keys of 3072 bits are not accepted"},
      {"expired", expired.signArgs(target, sample_), 2, "expired on "},
      {"not yet valid", future.signArgs(target, sample_), 2, "is not valid before "},
      {"no digitalSignature", noSigning.signArgs(target, sample_), 2,
       "does not allow digital signatures"},
      {"serverAuth only", serverOnly.signArgs(target, sample_), 2,
       "zycodesign sign: the certificate /C=DE/O=Test PKI/OU=Code Signing/CN=Test Code Signing "
       "does not allow code signing "
       "(extended key usage codeSigning)\n"},
      {"CA certificate", caLeaf.signArgs(target, sample_), 2,
       "zycodesign sign: the certificate /C=DE/O=Test PKI/OU=Code Signing/CN=Test Code Signing is "
       "a CA certificate (basic "
       "constraints cA=TRUE): a CA signs certificates, not files\n"},
      {"no --chain", withoutChain, 2,
       "does not chain to a trusted root (unable to get local issuer certificate); give its "
       "intermediate certificates with --chain"},
      {"root unknown to the defaults", defaultRoots, 2,
       "does not chain to a trusted root (unable to get local issuer certificate); the verifier "
       "does not know its root: give it with --trust-store ROOTS, or at the end of --chain\n"},
      {"path too weak for signed files", weakPath.signArgs(target, sample_), 2,
       "the signed file does not verify (Error 11: ); nothing was written"},
      {"key of another certificate",
       {"sign", "--key", otherKey, "--cert", signer_->cert, "--chain", signer_->chain,
        "--trust-store", signer_->root, "-o", target, sample_},
       2,
       "the private key does not belong to the certificate"},
      {"not ELF", signer_->signArgs(target, text), 2, "is not an ELF file"},
      {"ELF32", signer_->signArgs(target, elf32), 2, "is not a 64-bit little-endian ELF file"},
      {"already signed", signer_->signArgs(target, signed_), 2, "is already signed"},
      {"missing input", signer_->signArgs(target, out("nothing-here")), 2, "cannot open"},
  };
  for (const Case& c : cases) {
    const auto result = runTool(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << ": " << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << c.name << ": " << result.err;
    // A refusal must come before the output gets its final name, so the target may not exist even
    // in part.
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
  expectNoTemporaryFiles(dir_->path());
}

// Time-stamp options that nothing else given makes use of are warned about;
// the file is signed as without them.
TEST_F(Zycodesign, WarnsOfTimestampOptionsThatHaveNoEffect) {
  // Each case holds the extra options and the complete stderr expected. The last one adds nothing
  // and expects silence, which shows that the other texts come from the options alone.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"a reserve without a time-stamp",
       {"--timestamp-reserve", "4096"},
       "zycodesign sign: warning: --timestamp-reserve has no effect without --timestamp-url or "
       "--timestamp-response: the file gets no .timestamp\n"},
      {"a timeout without an authority",
       {"--timestamp-timeout", "5"},
       "zycodesign sign: warning: --timestamp-timeout has no effect without --timestamp-url: no "
       "authority is asked\n"},
      {"CA certificates without an https:// authority",
       {"--timestamp-ca", signer_->root},
       "zycodesign sign: warning: --timestamp-ca has no effect without an https:// "
       "--timestamp-url: it is used for TLS only\n"},
      {"none", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own output, void-option-0 to void-option-3, so no file from
    // an earlier case can stand in for a missing one.
    const std::string signedFile = out("void-option-" + std::to_string(n++));
    std::vector<std::string> args = signer_->signArgs(signedFile, sample_);
    // Inserts just before the input, the last element, and so after -o and its value. Other tests
    // insert before -o, which means that options are accepted in both places.
    args.insert(args.end() - 1, c.args.begin(), c.args.end());
    const auto signedRun = runTool(args);
    EXPECT_EQ(signedRun.exitCode, 0) << c.what << "\n" << signedRun.err;
    EXPECT_EQ(signedRun.err, c.err) << c.what;
    // A warning must not spoil the result: the file has to verify just as one signed without the
    // extra options.
    EXPECT_EQ(verify(signedFile, signer_->root).exitCode, 0) << c.what;
  }
}

TEST_F(Zycodesign, KeysInPemOrDerEncryptedWithAPassphraseNeverAPrompt) {
  const zy::testing::Key& key = hierarchy_->leaf.key();
  const std::string der = [&] {
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, i2d_PrivateKey allocates the buffer itself. The caller owns
    // it, so it is copied into a string and then released with OPENSSL_free.
    const int length = i2d_PrivateKey(key.get(), &bytes);
    const std::string text(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return dir_->write("key.der", text).string();
  }();
  const std::string encrypted = [&] {
    BIO* bio = BIO_new(BIO_s_mem());
    // With no callback, OpenSSL takes the last argument as a null-terminated passphrase. The
    // parameter is a plain void pointer, hence the const_cast.
    PEM_write_bio_PKCS8PrivateKey(bio, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                  const_cast<char*>("correct horse"));
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text must be copied before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    const std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return dir_->write("key.enc.pem", text).string();
  }();
  // The file ends with a newline that is not part of the passphrase used for encryption. Signing
  // with it succeeds only if the tool drops the line end.
  const std::string passFile = dir_->write("pass.txt", std::string("correct horse\n")).string();
  const std::string wrongFile = dir_->write("wrong.txt", std::string("battery\n")).string();
  ::setenv("ZY_TEST_KEY_PASS", "correct horse", 1);
  // Signs the sample with another key file and extra options. It also checks the rule that holds
  // for each call: status 0 leaves a file that verifies, any other status leaves no file.
  const auto signWith = [&](const std::string& keyFile, std::vector<std::string> extra) {
    const std::string target = out("keyed");
    // The name is reused by each call, so without this the output of an earlier success would look
    // like a file left by a failure.
    fs::remove(target);
    auto args = signer_->signArgs(target, sample_);
    // Element 2 is the value of --key. The certificate stays the signer's, so a replaced key must
    // be the same key in another form for signing to succeed.
    args[2] = keyFile;
    // The last three elements are -o, the target and the input, so the extra options land just
    // before -o.
    args.insert(args.end() - 3, extra.begin(), extra.end());
    const auto result = runTool(args);
    if (result.exitCode == 0) {
      EXPECT_EQ(verify(target, signer_->root).exitCode, 0);
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    return result;
  };
  EXPECT_EQ(signWith(der, {}).exitCode, 0) << "DER";
  EXPECT_EQ(signWith(encrypted, {"--key-pass-file", passFile}).exitCode, 0) << "file";
  EXPECT_EQ(signWith(encrypted, {"--key-pass-env", "ZY_TEST_KEY_PASS"}).exitCode, 0) << "env";
  const auto none = signWith(encrypted, {});  // stdin is /dev/null: a prompt would fail too
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_TRUE(contains(none.err,
                       "is encrypted; give its passphrase with --key-pass-file FILE or "
                       "--key-pass-env VARIABLE"))
      << none.err;
  const auto wrong = signWith(encrypted, {"--key-pass-file", wrongFile});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_TRUE(contains(wrong.err, "cannot be decrypted with the passphrase given")) << wrong.err;
  const auto unset = signWith(encrypted, {"--key-pass-env", "ZY_TEST_NO_SUCH_VARIABLE"});
  EXPECT_EQ(unset.exitCode, 2);
  EXPECT_TRUE(contains(unset.err, "ZY_TEST_NO_SUCH_VARIABLE (--key-pass-env) is not set"));
  // Both sources hold the right passphrase, so the refusal can only be due to giving two of them.
  const auto both =
      signWith(encrypted, {"--key-pass-file", passFile, "--key-pass-env", "ZY_TEST_KEY_PASS"});
  EXPECT_EQ(both.exitCode, 2);

  // A key file that cannot be used says why.
  const std::string missing = out("no-such-key.pem");
  const std::string folder = dir_->path().string();
  const std::string certificate = signer_->cert;
  // Key files that fail before any passphrase matters. The certificate is valid PEM of the wrong
  // kind, so a check for PEM alone would not be enough.
  const struct {
    const char* name;
    std::string key;
    std::string err;  // the start of the line on stderr
  } unusable[] = {
      {"missing", missing,
       "zycodesign sign: cannot open the key " + missing + ": No such file or directory\n"},
      {"a folder", folder, "zycodesign sign: the key " + folder + " is not a regular file\n"},
      {"a certificate, not a key", certificate,
       "zycodesign sign: the key " + certificate + " holds no readable private key, PEM or DER ("},
  };
  for (const auto& c : unusable) {
    const auto result = signWith(c.key, {});
    EXPECT_EQ(result.exitCode, 2) << c.name;
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The last
    // message needs that, as its expected text stops at the opening parenthesis before the detail.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << c.name << ": " << result.err;
  }
  if (::geteuid() != 0) {  // the superuser reads the file all the same
    const std::string closed = out("closed-key.pem");
    fs::copy_file(der, closed, fs::copy_options::overwrite_existing);
    ::chmod(closed.c_str(), 0);
    const auto result = signWith(closed, {});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err,
              "zycodesign sign: cannot open the key " + closed + ": Permission denied\n");
  }
}

// sign and prepare give their output the input's permission bits less the
// umask, never setuid, setgid or sticky: a signed copy of a setuid program
// is not a setuid program of whoever signed it.
TEST_F(Zycodesign, OutputModeDropsSetuidSetgidStickyAndFollowsTheUmask) {
  // The expected mode is input & 0777 & ~umask: 0666 under 022 gives 0644, and 06777 under 0 gives
  // 0777. In the last kind of case the umask removes nothing, so the loss of the special bits is
  // the tool's own doing.
  const struct {
    mode_t input;
    mode_t umask;
    mode_t output;
  } cases[] = {
      {04755, 022, 0755}, {02755, 022, 0755}, {01777, 022, 0755}, {06777, 0, 0777},
      {0666, 022, 0644},  {0777, 077, 0700},  {0700, 0, 0700},
  };
  for (const auto& c : cases) {
    // to_string prints decimal, so a failure for 04755 under 022 reads "2541 under umask 18".
    SCOPED_TRACE(std::to_string(c.input) + " under umask " + std::to_string(c.umask));
    const std::string input = out("mode-input");
    // The copy from the previous round is overwritten in place. That works for an ordinary user
    // because each input mode in the table keeps the owner's read and write bits.
    fs::copy_file(sample_, input, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
    // The umask belongs to the whole test process. It is put back right after the two runs and
    // before the first ASSERT, since an ASSERT that fails returns at once and would leave it
    // changed for later tests.
    const mode_t previous = ::umask(c.umask);  // inherited by the tool
    const std::string signedOut = out("mode-signed");
    const std::string preparedOut = out("mode-prepared");
    // Old outputs are removed so that the modes read below belong to files newly created in this
    // round.
    fs::remove(signedOut);
    fs::remove(preparedOut);
    const auto sign = runTool(signer_->signArgs(signedOut, input));
    const auto prepare = runTool({"prepare", input, "--cert", signer_->cert, "--chain",
                                  signer_->chain, "--trust-store", signer_->root, "--no-timestamp",
                                  "--digest-out", out("mode-digest"), "-o", preparedOut});
    ::umask(previous);
    ASSERT_EQ(sign.exitCode, 0) << sign.err;
    ASSERT_EQ(prepare.exitCode, 0) << prepare.err;
    struct stat status {};
    ASSERT_EQ(::stat(signedOut.c_str(), &status), 0);
    // The mask 07777 drops the file type from st_mode but keeps setuid, setgid and sticky, so one
    // of those left behind makes the comparison fail.
    EXPECT_EQ(status.st_mode & 07777, c.output) << "sign";
    ASSERT_EQ(::stat(preparedOut.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.output) << "prepare";
  }
}

TEST_F(Zycodesign, StandardOutputGetsTheSignedFile) {
  // A dash as the target sends the signed bytes to stdout. The "signed" message, which otherwise
  // goes to stdout, must then move to stderr or it would end up in the file.
  const auto result = runTool(signer_->signArgs("-", sample_));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "signed " + sample_ + " -> -"));
  // The captured output is stored unchanged and verified, so one stray or missing byte in the
  // stream would show.
  const std::string file = dir_->write("from-stdout", result.out).string();
  EXPECT_EQ(verify(file, signer_->root).exitCode, 0);
}

TEST_F(Zycodesign, InspectShowsSignerChainSectionsAndTheVerdict) {
  const std::string signed_ = out("inspected");
  ASSERT_EQ(runTool(signer_->signArgs(signed_, sample_)).exitCode, 0);
  const auto shown =
      runTool({"inspect", signed_, "--pinning", "skip", "--trust-store", signer_->root});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  const std::string leafSha256 =
      zy::testing::toHex(hierarchy_->leaf.fingerprint(zy::testing::Digest::Sha256));
  // A fragment that begins with a newline must start a line in the report, so the same words
  // further along a line do not count. The signature is 256 bytes because an RSA signature is as
  // long as its modulus: 2048 / 8.
  for (const std::string& part : {
           std::string("verdict: properly codesigned\n"),
           std::string("\n  signature: passed: "),
           std::string("\nsigner:\n  subject:     CN=Test Code Signing"),
           "\n  serial:      " + hierarchy_->leaf.serialHex() + "\n",
           "\n  SHA-256:     " + leafSha256 + "\n",
           std::string("\n  key:         RSA, 2048 bits\n"),
           std::string("\n  EKUs:        1.3.6.1.5.5.7.3.3 (codeSigning)\n"),
           std::string("\n  policies:    none\n"),
           std::string("\nchain: 1 certificate(s) in .cachain\n  subject:     CN=Test "
                       "Intermediate CA"),
           "\npath to the trust anchor:\n  CN=Test Code Signing,OU=Code Signing,O=Test "
           "PKI,C=DE  SHA-256 " +
               leafSha256 + "\n",
           std::string("\n  .signature  offset 0x"),
           std::string("\nsignature: 256 bytes\n"),
           std::string("\ntime-stamp: none\n"),
           std::string("\npolicy:\n  trust store:        caller\n"),
       }) {
    EXPECT_TRUE(contains(shown.out, part)) << part << "\n" << shown.out;
  }
  // The built-in stores know neither this root nor this signer: the same
  // facts, and the verdict with its failed checks.
  const auto defaults = runTool({"inspect", signed_});
  // The headline names the missing pin although the chain fails too; the untrusted root is found
  // among the failed checks below it.
  EXPECT_EQ(defaults.exitCode, 1);
  EXPECT_TRUE(contains(defaults.out,
                       "verdict: NOT properly codesigned (Error 9: the signer is not pinned)\n"))
      << defaults.out;
  EXPECT_TRUE(contains(defaults.out, "\n  certificate: failed (chain.untrusted-root): "))
      << defaults.out;
  EXPECT_TRUE(contains(defaults.out, "\npath to the trust anchor: none accepted\n"));
  // The signer's details are shown even when nothing about it is trusted, so the report does not
  // depend on the verdict.
  EXPECT_TRUE(contains(defaults.out, "\n  SHA-256:     " + leafSha256 + "\n"));

  const auto unsigned_ = runTool({"inspect", sample_});
  EXPECT_EQ(unsigned_.exitCode, 1);
  EXPECT_TRUE(contains(unsigned_.out, "signature: none"));
  EXPECT_TRUE(contains(unsigned_.out, "\n  file: failed (file.not-signed): Bundle is not signed\n"))
      << unsigned_.out;
}

// Adds a time-stamping authority to the base fixture. As a suite of its own it builds and deletes
// the inherited static objects again, apart from the base suite's run.
class ZycodesignTimestamps : public Zycodesign {
 protected:
  static void SetUpTestSuite() {
    // The base must be set up first, because its root issues the CA certificate made next.
    // Teardown goes the other way round.
    Zycodesign::SetUpTestSuite();
    tsaCa_ = new zy::testing::Cert(zy::testing::makeCert(
        zy::testing::CertOptions::intermediateCa("Test TSA CA", 1), &hierarchy_->root));
    tsa_ = new zy::testing::Cert(
        zy::testing::makeCert(zy::testing::CertOptions::timeStampingLeaf(), tsaCa_));
  }
  static void TearDownTestSuite() {
    delete tsa_;
    delete tsaCa_;
    Zycodesign::TearDownTestSuite();
  }
  // Extends the signer's arguments with the authorities to ask and a timeout in seconds. Each
  // insertion goes before the last three elements, so the order of the URLs is kept: A and B give
  // --timestamp-url A --timestamp-url B --timestamp-timeout 2 -o target input.
  std::vector<std::string> stampedArgs(const std::string& target,
                                       const std::vector<std::string>& urls,
                                       const std::string& timeout = "2") const {
    auto args = signer_->signArgs(target, sample_);
    for (const std::string& url : urls) {
      args.insert(args.end() - 3, {"--timestamp-url", url});
    }
    args.insert(args.end() - 3, {"--timestamp-timeout", timeout});
    return args;
  }

  static zy::testing::Cert* tsaCa_;
  static zy::testing::Cert* tsa_;
};
zy::testing::Cert* ZycodesignTimestamps::tsaCa_ = nullptr;
zy::testing::Cert* ZycodesignTimestamps::tsa_ = nullptr;

// A loopback address that refuses the connection at once, provided nothing listens on port 1 of
// the machine that runs the tests.
constexpr const char* kNobody = "http://127.0.0.1:1/tsa";

TEST_F(ZycodesignTimestamps, RepliesThatCountEvenWhenTheyArriveInPieces) {
  // Chunked, a body that comes after its headers and without a length, a
  // 503 that a second try gets past, and a first URL that nobody answers.
  for (const auto mode : {TestTsaServer::Mode::Good, TestTsaServer::Mode::Chunked,
                          TestTsaServer::Mode::SlowBody, TestTsaServer::Mode::HttpErrorOnce}) {
    TestTsaServer server(mode, *tsa_, {*tsaCa_});
    const std::string stamped = out("stamped");
    fs::remove(stamped);
    // 30 seconds instead of the usual 2, to leave room for the slow body and the second try.
    const auto sign = runTool(stampedArgs(stamped, {kNobody, server.url()}, "30"));
    ASSERT_EQ(sign.exitCode, 0) << static_cast<int>(mode) << ": " << sign.err;
    // Only the mode that fails once may cause a second request; in the others a repeat would mean
    // that a good reply was not recognised.
    EXPECT_EQ(server.requests(), mode == TestTsaServer::Mode::HttpErrorOnce ? 2 : 1);
    // A success still reports the authorities that failed before it. The comparison is exact, so
    // the second try after the 503 must not be mentioned.
    EXPECT_EQ(sign.err, "zycodesign sign: the time-stamp is from " + server.url() +
                            "; asked before it: http://127.0.0.1:1/tsa: no connection: "
                            "Connection refused\n");
    EXPECT_EQ(verify(stamped, signer_->root).exitCode, 0);
    // Pinning is left at its default, which does not know this signer, so the exit status is not
    // checked; only the line about the time-stamp matters here.
    const auto shown = runTool({"inspect", stamped, "--trust-store", signer_->root});
    EXPECT_TRUE(contains(shown.out, "UTC (verified)")) << shown.out;
  }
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
  // sign takes only a time-stamp that verifies against its trust store.
  auto args = stampedArgs(stamped, {server.url()});
  // Finds the value that follows --trust-store in order to replace it. The option must be in the
  // list, since the result is used without a check.
  const auto store = std::find(args.begin(), args.end(), "--trust-store") + 1;
  *store = dir_->write("signer-and-system-tsa-roots.pem", hierarchy_->root.pem() + systemRoot.pem())
               .string();
  const auto signedWithBoth = runTool(args);
  ASSERT_EQ(signedWithBoth.exitCode, 0) << signedWithBoth.err;

  // The second round is the control: a directory that holds the signer's root but not the
  // authority's must not make the time-stamp count as verified.
  for (const bool inDirectory : {true, false}) {
    const zy::testing::SystemCertificates system;  // the tool inherits the variables
    system.addToDirectory(inDirectory ? systemRoot : hierarchy_->root);
    const auto shown = runTool({"inspect", stamped});
    EXPECT_EQ(contains(shown.out, "UTC (verified)"), inDirectory) << shown.out;
  }
}

TEST_F(ZycodesignTimestamps, HttpsWithItsOwnCa) {
  zy::testing::CertOptions options = zy::testing::CertOptions::codeSigningLeaf("localhost");
  // Replaces the code-signing usage by server authentication, which a TLS server certificate
  // needs.
  options.extendedKeyUsages = {zy::testing::oid::kServerAuth};
  options.keyIndex = 5;
  const zy::testing::Cert serverCert = zy::testing::makeCert(options, &hierarchy_->root);
  TestTsaServer server(TestTsaServer::Mode::Good, *tsa_, {*tsaCa_}, TestTsaServer::Tls{serverCert});
  std::string byName = server.url();
  byName.replace(byName.find("127.0.0.1"), 9, "localhost");
  const std::string stamped = out("stamped-https");

  auto args = stampedArgs(stamped, {byName});
  args.insert(args.end() - 3, {"--timestamp-ca", signer_->root});
  const auto sign = runTool(args);
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_EQ(verify(stamped, signer_->root).exitCode, 0);
  // Removes the file from the successful run, so that the last check can show that neither of the
  // two failing runs wrote one.
  fs::remove(stamped);

  // The certificate names "localhost", not the address.
  args = stampedArgs(stamped, {server.url()});
  args.insert(args.end() - 3, {"--timestamp-ca", signer_->root});
  const auto unnamed = runTool(args);
  EXPECT_EQ(unnamed.exitCode, 2);
  EXPECT_TRUE(contains(unnamed.err, server.url() + ": TLS handshake failed")) << unnamed.err;
  // The system's CAs do not know the test root.
  const auto system = runTool(stampedArgs(stamped, {byName}));
  // The arguments still hold --trust-store with the very root that issued the server's
  // certificate. The failure shows that this store is not used for TLS and only --timestamp-ca is.
  EXPECT_EQ(system.exitCode, 2);
  EXPECT_TRUE(contains(system.err, "the server's certificate is not trusted")) << system.err;
  EXPECT_FALSE(fs::exists(stamped));
}

TEST_F(ZycodesignTimestamps, EveryFailureNamesTheUrlAndTheReason) {
  // In the message, URL stands for the server's address, which is known only once the server for
  // that case is running.
  struct Case {
    TestTsaServer::Mode mode;
    std::string message;  // after the URL, or around it
  };
  // Some numbers follow from the setup: the silent server is given up after the 2 s that
  // stampedArgs sets by default, 2097152 bytes are twice the limit of 1048576, and 43200 s are 12
  // hours against an allowance of 5 minutes.
  const Case cases[] = {
      {TestTsaServer::Mode::HttpError, "HTTP 500 from URL"},
      {TestTsaServer::Mode::NotFound, "URL: HTTP 404"},
      {TestTsaServer::Mode::NotDer, "the reply from URL is refused: it is not a DER TimeStampResp"},
      {TestTsaServer::Mode::WrongContentType,
       "the reply from URL is refused: content type 'text/html', not "
       "application/timestamp-reply"},
      {TestTsaServer::Mode::Oversized,
       "URL: the reply of 2097152 bytes is larger than 1048576 bytes"},
      {TestTsaServer::Mode::Rejection, "refused the request (PKIStatus 2)"},
      {TestTsaServer::Mode::WrongNonce, "does not answer this request"},
      {TestTsaServer::Mode::Skewed,
       "its genTime is 43200 s behind the local clock, more than the 5 minutes allowed"},
      {TestTsaServer::Mode::Silent, "no answer from URL within 2 s"},
  };
  const std::string target = out("tsa-failed");
  for (const Case& c : cases) {
    TestTsaServer server(c.mode, *tsa_, {*tsaCa_});
    const auto result = runTool(stampedArgs(target, {server.url()}));
    std::string message = c.message;
    // Replaces the first occurrence only, which is enough as no message holds more than one.
    // Messages without the placeholder are compared as they stand.
    if (message.find("URL") != std::string::npos) {
      message.replace(message.find("URL"), 3, server.url());
    }
    EXPECT_EQ(result.exitCode, 2) << message;
    EXPECT_TRUE(contains(result.err, message)) << message << "\n" << result.err;
    EXPECT_FALSE(fs::exists(target)) << message;
  }
  // Nobody listening at all: the next URL is tried at once, and both
  // failures are named.
  TestTsaServer failing(TestTsaServer::Mode::NotFound, *tsa_, {*tsaCa_});
  const auto nobody = runTool(stampedArgs(target, {kNobody, failing.url()}));
  EXPECT_EQ(nobody.exitCode, 2);
  EXPECT_TRUE(contains(nobody.err, std::string(kNobody) + ": no connection: Connection refused"))
      << nobody.err;
  EXPECT_TRUE(contains(nobody.err, failing.url() + ": HTTP 404")) << nobody.err;
  EXPECT_FALSE(fs::exists(target));
  expectNoTemporaryFiles(dir_->path());
}

// A time-stamp that the verifier would not accept (here one by an authority
// under a root the trust store does not hold) is that authority's failure:
// the next is asked, and without one the file is not signed, unless
// --timestamp-optional accepts a file with no time-stamp at all.
TEST_F(ZycodesignTimestamps, ATimestampThatDoesNotVerifyIsNotUsed) {
  auto rootOptions = zy::testing::CertOptions::rootCa("Unknown TSA Root");
  rootOptions.keyIndex = 8;
  const auto unknownRoot = zy::testing::makeCert(rootOptions);
  // Issued directly by the unknown root, so the certificate is a proper time-stamping one and only
  // the trust in its root is missing.
  const auto unknownTsa = zy::testing::makeCert(
      zy::testing::CertOptions::timeStampingLeaf("Unknown TSA"), &unknownRoot);
  TestTsaServer unknown(TestTsaServer::Mode::Good, unknownTsa, {});
  TestTsaServer good(TestTsaServer::Mode::Good, *tsa_, {*tsaCa_});
  // Contains OpenSSL's own error text, so a change of that wording in the library breaks the
  // comparison without any change in the tool.
  const std::string refused =
      "the time-stamp from " + unknown.url() +
      " is refused: the verifier does not accept it: the response's status, signature or TSA "
      "certificate does not verify (error:17800064:time stamp routines::certificate verify "
      "error: Verify error:unable to get local issuer certificate) (timestamp.untrusted-tsa)";
  // A run with its list of authorities. The expected stderr is compared in full; the time-stamp
  // line is left empty where no file is written.
  struct Case {
    std::string name;
    std::vector<std::string> urls;
    bool optional;
    int exitCode;
    std::string err;
    std::string timestampLine;  // of inspect, for a file that was written
  };
  const Case cases[] = {
      {"the next URL",
       {unknown.url(), good.url()},
       false,
       0,
       "zycodesign sign: the time-stamp is from " + good.url() + "; asked before it: " + refused +
           "\n",
       "UTC (verified)"},
      {"none verifies",
       {unknown.url()},
       false,
       2,
       "zycodesign sign: no time-stamp: " + refused + "\n",
       ""},
      {"none verifies, optional",
       {unknown.url()},
       true,
       0,
       "zycodesign sign: no time-stamp: " + refused +
           "\nzycodesign sign: --timestamp-optional: signed without a time-stamp; the file "
           "verifies only while the signer certificate is valid\n",
       "time-stamp: none\n"},
  };
  const std::string target = out("stamped-or-not");
  for (const Case& c : cases) {
    // The first case writes the target, so it has to go before the next one, which expects no
    // file.
    fs::remove(target);
    auto args = stampedArgs(target, c.urls);
    if (c.optional) {
      args.insert(args.end() - 3, "--timestamp-optional");
    }
    const auto sign = runTool(args);
    EXPECT_EQ(sign.exitCode, c.exitCode) << c.name << ": " << sign.err;
    EXPECT_EQ(sign.err, c.err) << c.name;
    if (c.exitCode != 0) {
      EXPECT_FALSE(fs::exists(target)) << c.name;
      // Without a file there is nothing to verify or inspect.
      continue;
    }
    EXPECT_EQ(verify(target, signer_->root).exitCode, 0) << c.name;
    const auto shown = runTool({"inspect", target, "--trust-store", signer_->root});
    EXPECT_TRUE(contains(shown.out, c.timestampLine)) << c.name << ": " << shown.out;
    // Expects the section to be absent exactly when the option was given. That holds for this
    // table, where the optional case has no authority that verifies; an optional case with a good
    // one would need a field of its own.
    EXPECT_EQ(contains(shown.out, "\n  .timestamp  (absent)\n"), c.optional)
        << c.name << ": " << shown.out;
  }
  expectNoTemporaryFiles(dir_->path());
}

TEST_F(ZycodesignTimestamps, ResponseFromAFileMustStampThisFile) {
  zy::testing::TimeStampOptions options;
  options.imprintDigest = zy::testing::Digest::Sha512;
  // 64 bytes is the size of a SHA-512 digest, so the imprint is well formed but belongs to no file
  // used here. The response comes from the trusted authority, which leaves the mismatch as the
  // only reason to refuse it.
  options.imprint = zy::testing::Bytes(64, 0x11);
  options.extraCertificates = {*tsaCa_};
  const auto response = zy::testing::makeTimeStampResponse(*tsa_, options);
  const std::string file = dir_->write("response.tsr", response).string();

  const std::string target = out("from-file");
  auto args = signer_->signArgs(target, sample_);
  args.insert(args.end() - 3, {"--timestamp-response", file});
  const auto placed = runTool(args);
  EXPECT_EQ(placed.exitCode, 2);
  EXPECT_TRUE(contains(placed.err, "is not a time-stamp of this file's SHA-512 imprint"))
      << placed.err;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ZycodesignTimestamps, TerminatedWhileWaitingLeavesNoTemporaryFile) {
  TestTsaServer server(TestTsaServer::Mode::Silent, *tsa_, {*tsaCa_});
  // A folder of its own lets the test demand that it is empty at the end; the shared directory is
  // full of files from other tests.
  const zy::testing::TempDir folder;
  const std::string target = (folder.path() / "signed").string();
  for (const int signal : {SIGTERM, SIGINT}) {
    // The timeout of 60 seconds keeps the tool waiting for the silent server, so that it does not
    // give up by itself before the signal arrives.
    std::vector<std::string> args = stampedArgs(target, {server.url()}, "60");
    args.insert(args.begin(), zy::testing::toolPath().string());
    // posix_spawn wants an array of char pointers that ends with a null. The pointers lead into
    // the strings of args, which must not be changed or moved until the child has been started.
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // Started directly and not through runTool, because the test needs the process id while the
    // tool is still running.
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The temporary file exists while the TSA is asked.
    bool pending = false;
    // Looks up to 500 times with pauses of 10 ms, so it gives up after about 5 seconds.
    for (int i = 0; i < 500 && !pending; ++i) {
      for (const auto& entry : fs::directory_iterator(folder.path())) {
        pending = pending || contains(entry.path().filename().string(), ".zycodesign-");
      }
      if (!pending) {
        usleep(10000);
      }
    }
    // Without this check an empty folder at the end would prove nothing, as there might never have
    // been a file to remove.
    EXPECT_TRUE(pending);
    while (server.requests() == 0) {
      usleep(10000);
    }
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The tool must end by the signal itself and not by an ordinary exit, so that a calling shell
    // sees it as interrupted. WTERMSIG has a meaning only when WIFSIGNALED is true, hence the
    // order.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    // Neither the temporary file nor the target may remain. This also gives the second signal the
    // empty folder it has to start from.
    EXPECT_TRUE(fs::is_empty(folder.path())) << signal;
  }
}

}  // namespace
