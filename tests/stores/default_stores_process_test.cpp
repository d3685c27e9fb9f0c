// The once-only, process-wide default stores and the test-certificate
// library as a host sees them: each case runs stores_child in a fresh
// process over its own temporary installation root.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store_test_files.hpp"
#include "temp_install.hpp"
#include "test_pki.hpp"

namespace foundation::codesigning_verifier {
namespace {

namespace files = zy::stores_tests;
namespace pki = zy::testing;
using Env = std::map<std::string, std::string>;

constexpr const char* kLibrary = "libzydefault_test_certificates.so";

struct Fingerprints {
  std::string r1 = files::fingerprintOfFile(files::publicRoot("R1"));
  std::string r2 = files::fingerprintOfFile(files::publisherCertificate("R2"));
  std::string r3 = files::fingerprintOfFile(files::publicRoot("R3"));
  std::string l1 = files::fingerprintOfFile(files::publisherCertificate("L1"));
  std::string l2 = files::fingerprintOfFile(files::publisherCertificate("L2"));
  std::string l3 = files::fingerprintOfFile(files::publisherCertificate("L3"));
  std::string testRoot = files::fingerprintOfFile(files::testSigningFile("root.der"));
  std::string dataLeaf = files::fingerprintOfFile(files::testSigningFile("data-leaf.der"));
  std::string binaryLeaf = files::fingerprintOfFile(files::testSigningFile("binary-leaf.der"));
};

const Fingerprints& fp() {
  static const Fingerprints f;
  return f;
}

// Which test certificates a dump should show after the embedded ones.
struct Extra {
  bool root = false, binaryRoot = false, leaf = false, binaryLeaf = false;
};
constexpr Extra kNone{};
constexpr Extra kAll{true, true, true, true};

std::string storesDump(const Extra& extra) {
  const Fingerprints& f = fp();
  std::ostringstream out;
  out << "root: " << f.r1 << " " << f.r2 << " " << f.r3 << (extra.root ? " " + f.testRoot : "")
      << "\n";
  out << "binary-root: " << f.r3 << " " << f.r2 << " " << f.r1
      << (extra.binaryRoot ? " " + f.testRoot : "") << "\n";
  out << "leaf: " << f.l1 << " " << f.l2 << " " << f.l3 << (extra.leaf ? " " + f.dataLeaf : "")
      << "\n";
  out << "binary-leaf: " << f.l1 << " " << f.l2 << " " << f.l3
      << (extra.binaryLeaf ? " " + f.binaryLeaf : "") << "\n";
  return out.str();
}

std::string dump(const Extra& extra, bool loaded) {
  return storesDump(extra) + "loaded: " + (loaded ? "1" : "0") + "\n";
}

// An installation with the child and the given test-certificate library:
// "" for none, "real" for the build's, a variant name, or "text" for a file
// of the right name that is no library.
class Installation {
 public:
  explicit Installation(const std::string& library) {
    install_.addProgram("children/stores_child");
    install_.remove(kLibrary);
    if (library == "real") {
      install_.addCopy(files::realTestLibrary(), kLibrary);
    } else if (library == "text") {
      install_.addFile(kLibrary, "this is not a shared library\n");
    } else if (!library.empty()) {
      install_.addCopy(files::variantLibrary(library), kLibrary);
    }
  }

  std::string run(const std::vector<std::string>& args, const Env& env = {}) const {
    const pki::ProcessResult result = install_.run("stores_child", args, env);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    return result.out;
  }

  std::string verify101(const std::string& leafPem, const std::string& rootPem,
                        const Env& env = {}) const {
    const std::string leaf = install_.addFile("leaf.pem", leafPem).string();
    const std::string root = install_.addFile("root.pem", rootPem).string();
    return run({"verify101", leaf, root}, env);
  }

  const pki::TempInstall& install() const { return install_; }

 private:
  mutable pki::TempInstall install_;
};

std::string testSigningPem(const char* pem) { return files::readText(files::testSigningFile(pem)); }

TEST(DefaultStoresProcessTest, EnvironmentDecidesOnTheTestStep) {
  const Installation installation("real");
  struct Case {
    Env env;
    bool testStep;
  };
  const Case cases[] = {
      {{}, true},
      {{{"PROD_CODE_SIGNING", "1"}}, false},
      {{{"PROD_CODE_SIGNING", "1"}, {"LOAD_TEST_CERTIFICATES", ""}}, false},
      {{{"PROD_CODE_SIGNING", "1"}, {"LOAD_TEST_CERTIFICATES", "0"}}, false},
      {{{"PROD_CODE_SIGNING", "1"}, {"LOAD_TEST_CERTIFICATES", "true"}}, false},
      {{{"PROD_CODE_SIGNING", "1"}, {"LOAD_TEST_CERTIFICATES", "1"}}, true},
      {{{"PROD_CODE_SIGNING", "0"}, {"LOAD_TEST_CERTIFICATES", "0"}}, true},
      {{{"PROD_CODE_SIGNING", "true"}}, true},
      {{{"PROD_CODE_SIGNING", ""}, {"LOAD_TEST_CERTIFICATES", "0"}}, true},
      {{{"PROD_CODE_SIGNING", "01"}}, true},
      {{{"PROD_CODE_SIGNING", " 1"}}, true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [name, value] : c.env) {
      label += name + "='" + value + "' ";
    }
    // Without the test step the library is not even looked for.
    EXPECT_EQ(installation.run({"dump"}, c.env), dump(c.testStep ? kAll : kNone, c.testStep))
        << label;
  }
}

TEST(DefaultStoresProcessTest, AbsentOrUnloadableLibraryLeavesTheEmbeddedMaterial) {
  for (const char* library : {"", "text"}) {
    const Installation installation(library);
    EXPECT_EQ(installation.run({"dump"}), dump(kNone, false)) << library;
  }
}

TEST(DefaultStoresProcessTest, VariantLibrariesAddWhatTheyCan) {
  struct Case {
    const char* variant;
    Extra extra;
  };
  const Case cases[] = {
      {"certificates-only", kAll},
      {"empty-leaf", {true, true, false, true}},
      // The root list's second entry is no certificate: its first entry
      // stays, the rest of the test step is lost, nothing is reported.
      {"unparsable-root", {true, false, true, false}},
  };
  for (const Case& c : cases) {
    const Installation installation(c.variant);
    EXPECT_EQ(installation.run({"dump"}), dump(c.extra, true)) << c.variant;
  }
}

TEST(DefaultStoresProcessTest, LoadedOnceForTheLifeOfTheProcess) {
  const Installation installation("real");
  const std::string library = (installation.install().binDir() / kLibrary).string();
  // The second dump comes after the library file is gone and the
  // environment says production: nothing changes, the library stays loaded.
  EXPECT_EQ(installation.run({"dump-twice", library}), dump(kAll, true) + dump(kAll, true));
}

TEST(DefaultStoresProcessTest, AttributeProfileReadsTheLibraryWhateverTheEnvironment) {
  const std::string root = testSigningPem("root.pem");
  const std::string leaf = testSigningPem("data-leaf.pem");
  const Installation real("real");
  EXPECT_EQ(real.verify101(leaf, root, {{"PROD_CODE_SIGNING", "1"}}), "OK\nloaded: 1\n");

  // Without the data functions (or without a library) "ABPZY" accepts no
  // leaf, and no error reaches the caller.
  for (const char* library : {"certificates-only", "", "text"}) {
    const Installation installation(library);
    const std::string out = installation.verify101(leaf, root);
    EXPECT_EQ(out.rfind("Error 21: ", 0), 0u) << library << ": " << out;
    EXPECT_NE(out.find("SL=ABP1,CL=L,PS=ABPZY"), std::string::npos) << library << ": " << out;
  }
}

TEST(DefaultStoresProcessTest, TwoPinnedLeafSubjectsAreAlternatives) {
  const pki::Cert root = pki::makeCert(pki::CertOptions::rootCa("Variant Root"));
  const auto leaf = [&root](const char* commonName) {
    pki::CertOptions options = pki::CertOptions::codeSigningLeaf(commonName);
    options.policies = {pki::oid::kTestPolicy};
    return pki::makeCert(options, &root).pem();
  };
  const Installation installation("two-subjects");
  EXPECT_EQ(installation.verify101(leaf("Variant Leaf One"), root.pem()), "OK\nloaded: 1\n");
  EXPECT_EQ(installation.verify101(leaf("Variant Leaf Two"), root.pem()), "OK\nloaded: 1\n");
  EXPECT_NE(installation.verify101(leaf("Variant Leaf Three"), root.pem()), "OK\nloaded: 1\n");
}

}  // namespace
}  // namespace foundation::codesigning_verifier
