// DefaultTestCertificates over explicitly opened libraries: guarded calls,
// data lookup, loading of libraries and files that are none, and the test
// step of the default stores.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <codesigning_verifier/errors.hpp>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store_test_files.hpp"
#include "stores/default_store_set.hpp"
#include "stores/default_test_certificates.hpp"
#include "test_pki.hpp"

namespace foundation::codesigning_verifier {
namespace {

namespace fs = std::filesystem;
namespace files = zy::stores_tests;
using Strings = std::vector<std::string>;
using Subjects = std::vector<std::unordered_map<std::string, std::string>>;

// Turns a null handle into an exception naming the path. Without that, a library that fails to
// load would give a provider that skips its callbacks and returns empty data, and the later checks
// would fail far from the cause.
void* open(const fs::path& library) {
  void* handle = openTestCertificateLibrary(library.u16string());
  if (handle == nullptr) {
    throw std::runtime_error("cannot load " + library.string());
  }
  return handle;
}

TEST(DefaultTestCertificatesTest, WithLibraryRunsOnlyWithAHandleAndAbsorbsEveryException) {
  int calls = 0;
  DefaultTestCertificates(nullptr).withLibrary([&calls](void*) { ++calls; });
  EXPECT_EQ(calls, 0);

  void* handle = open(files::realTestLibrary());
  const DefaultTestCertificates provider(handle);
  // Starts as null so that the comparison with the handle proves both that the callback ran and
  // that it was given this handle.
  void* seen = nullptr;
  provider.withLibrary([&seen](void* h) { seen = h; });
  EXPECT_EQ(seen, handle);
  EXPECT_NO_THROW(provider.withLibrary([](void*) { throw std::runtime_error("inside"); }));
  // An int is no std::exception, so this passes only if the guard catches everything rather than
  // just the standard exception types.
  EXPECT_NO_THROW(provider.withLibrary([](void*) { throw 7; }));
  // Calling an empty std::function throws std::bad_function_call. That must not reach the caller
  // either.
  EXPECT_NO_THROW(provider.withLibrary(std::function<void(void*)>()));
  // What the callback finished before throwing stays done.
  calls = 0;
  provider.withLibrary([&calls](void*) {
    ++calls;
    throw CodesigningException("late", ErrorCode(22));
  });
  EXPECT_EQ(calls, 1);
}

TEST(DefaultTestCertificatesTest, LookupOfAMissingSymbolIsError22) {
  void* handle = open(files::variantLibrary("certificates-only"));
  // Finding a symbol this variant does export shows that the handle works, so the failure below
  // comes from the missing name alone.
  EXPECT_NE(lookupTestDataSymbol(handle, "getDefaultZYLeafTestCertificateData"), nullptr);
  try {
    lookupTestDataSymbol(handle, "abplcp1");
    // FAIL() records the failure and returns from the test, so a lookup that comes back normally
    // cannot pass unnoticed.
    FAIL() << "no exception";
  } catch (const CodesigningException& e) {
    EXPECT_EQ(e.getErrorCode(), ErrorCode(22));
    EXPECT_STREQ(e.what(), "Could not load data");
  }
}

TEST(DefaultTestCertificatesTest, GetDataCopiesTheLibrarysObjectsOrYieldsEmpty) {
  // A symbol looked up by name carries no type, so the caller must name the right one: string
  // lists for the policy and key usage symbols, a list of attribute maps for the two subject
  // symbols.
  const DefaultTestCertificates variant(open(files::variantLibrary("two-subjects")));
  EXPECT_EQ(variant.getData<Strings>("abplcp1"), Strings{"1.3.6.1.4.1.55555.2.1"});
  EXPECT_EQ(variant.getData<Strings>("abpleku1"), Strings{"1.3.6.1.5.5.7.3.3"});
  EXPECT_EQ(variant.getData<Subjects>("abplrdn1"),
            (Subjects{{{"CN", "Variant Leaf One"}}, {{"CN", "Variant Leaf Two"}}}));
  EXPECT_EQ(variant.getData<Subjects>("abprrdn1"), (Subjects{{{"CN", "Variant Root"}}}));
  // The same missing symbol that lookupTestDataSymbol reports as error 22 ends here as an empty
  // result. A caller of getData cannot tell it from a list that is really empty.
  EXPECT_TRUE(variant.getData<Strings>("noSuchSymbol").empty());

  const DefaultTestCertificates certificatesOnly(open(files::variantLibrary("certificates-only")));
  EXPECT_TRUE(certificatesOnly.getData<Strings>("abplcp1").empty());
  EXPECT_TRUE(certificatesOnly.getData<Subjects>("abplrdn1").empty());
  EXPECT_TRUE(DefaultTestCertificates(nullptr).getData<Strings>("abplcp1").empty());
}

TEST(DefaultTestCertificatesTest, TheBuildsLibraryPinsTheTestSigningHierarchy) {
  const DefaultTestCertificates provider(open(files::realTestLibrary()));
  const Strings policies = provider.getData<Strings>("abplcp1");
  // The size is asserted because policies[0] on an empty list would be undefined behaviour.
  ASSERT_EQ(policies.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the identifier open.
  EXPECT_EQ(policies[0].rfind("2.25.", 0), 0u) << policies[0];
  EXPECT_EQ(provider.getData<Strings>("abpleku1"), Strings{"1.3.6.1.5.5.7.3.3"});
  const Subjects root = provider.getData<Subjects>("abprrdn1");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].at("CN"), "Codesigning Verifier Test Root CA");
  EXPECT_EQ(provider.getData<Subjects>("abplrdn1").size(), 2u);
}

TEST(DefaultTestCertificatesTest, OpensWithRtldLazyAndRefusesWhatIsNoLibrary) {
  zy::testing::TempDir dir;
  const fs::path text = dir.path() / "libzydefault_test_certificates.so";
  zy::testing::writeFile(text, "not a shared library");
  EXPECT_EQ(openTestCertificateLibrary(text.u16string()), nullptr);
  EXPECT_EQ(openTestCertificateLibrary((dir.path() / "missing.so").u16string()), nullptr);
  EXPECT_NE(openTestCertificateLibrary(files::realTestLibrary().u16string()), nullptr);
}

TEST(DefaultTestCertificatesTest, TestStepAppendsInItsOrderAndKeepsWhatCameBeforeAFailure) {
  const std::string dataLeaf = files::fingerprintOfFile(files::testSigningFile("data-leaf.der"));
  const std::string binaryLeaf =
      files::fingerprintOfFile(files::testSigningFile("binary-leaf.der"));
  const std::string root = files::fingerprintOfFile(files::testSigningFile("root.der"));
  // Reduces a trust store to its fingerprints in store order, so that it can be compared with a
  // plain list of strings.
  const auto trustFingerprints = [](const foundation::certificates::TrustStore& store) {
    Strings result;
    for (const auto& certificate : store.getCertificates()) {
      result.push_back(certificate.getSHA256Fingerprint());
    }
    return result;
  };
  struct Case {
    const char* variant;
    Strings leaf, rootStore, binaryLeafStore, binaryRootStore;  // after "E" (existing)
  };
  // The last row reveals the order of the steps. The leaf store already has its test entry and the
  // root store its first one, while the binary leaf store still holds only "E", so leaf and root
  // come before both binary lists.
  const Case cases[] = {
      {"certificates-only", {"E", dataLeaf}, {root}, {"E", binaryLeaf}, {root}},
      {"empty-leaf", {"E"}, {root}, {"E", binaryLeaf}, {root}},
      // The second root is no certificate: the first stays, the binary lists
      // are never reached.
      {"unparsable-root", {"E", dataLeaf}, {root}, {"E"}, {}},
  };
  for (const Case& c : cases) {
    StoreSet stores;
    // The placeholder shows that the step adds to a store instead of replacing its content. The
    // root stores start empty, so their expected lists name test certificates only.
    stores.leaf.addFingerprint("E");
    stores.binaryLeaf.addFingerprint("E");
    addTestMaterial(stores, DefaultTestCertificates(open(files::variantLibrary(c.variant))));
    EXPECT_EQ(Strings(stores.leaf.begin(), stores.leaf.end()), c.leaf) << c.variant;
    EXPECT_EQ(trustFingerprints(stores.root), c.rootStore) << c.variant;
    EXPECT_EQ(Strings(stores.binaryLeaf.begin(), stores.binaryLeaf.end()), c.binaryLeafStore)
        << c.variant;
    EXPECT_EQ(trustFingerprints(stores.binaryRoot), c.binaryRootStore) << c.variant;
  }
}

TEST(DefaultTestCertificatesTest, TheBuildsLibraryExportsExactlyTheEightSymbols) {
  // Since 2>&1 sends nm's own messages down the same pipe, a message of three or more words would
  // add its third word to the names and fail the comparison.
  const std::string command =
      "nm -D --defined-only '" + files::realTestLibrary().string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol is printed as address, type and name. Lines with fewer fields are skipped.
    if (fields >> address >> type >> name) {
      names.insert(name);
    }
  }
  // pclose returns the exit status of the command. Asserting it keeps a failed or absent nm from
  // being judged as a library with the wrong exports.
  ASSERT_EQ(::pclose(pipe), 0);
  // Comparing whole sets catches an additional export as well as a missing one, so a new symbol in
  // the library has to be listed here too.
  EXPECT_EQ(names, (std::set<std::string>{
                       "getDefaultZYLeafTestCertificateData",
                       "getDefaultZYRootTestCertificateData",
                       "getDefaultZYBinaryLeafTestCertificateData",
                       "getDefaultZYBinaryRootTestCertificateData",
                       "abplcp1",
                       "abpleku1",
                       "abplrdn1",
                       "abprrdn1",
                   }));
}

}  // namespace
}  // namespace foundation::codesigning_verifier
