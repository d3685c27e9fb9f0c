// Filling stores from certificate records, the embedded part of the loading
// with its error 19, the once-only wrapper, and the environment rule.
#include <gtest/gtest.h>

#include <atomic>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <cstdint>
#include <foundation/certificates/certificates.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "stores/certificate_loading.hpp"
#include "stores/default_store_set.hpp"
#include "stores/test_certificate_environment.hpp"
#include "test_pki.hpp"

namespace foundation::codesigning_verifier {
namespace {

using foundation::certificates::TrustStore;
using foundation::certificates::X509Certificate;
using Bytes = std::vector<unsigned char>;

// A record over its own copies of the bytes; the pointers are taken afresh
// on every data() call, so a copied Record stays valid.
struct Record {
  std::vector<Bytes> certificates;
  std::vector<std::int32_t> lengths;
  // Mutable because the const data() rebuilds it. The CertificateData handed out points into this
  // vector and into `lengths`, so the Record must outlive it.
  mutable std::vector<const unsigned char*> pointers;

  // A non-empty `lengthOverride` replaces the whole list of true sizes, so it needs one entry per
  // certificate. It lets a test state a length that does not match the bytes, such as -1.
  explicit Record(std::vector<Bytes> certificatesIn, std::vector<std::int32_t> lengthOverride = {})
      : certificates(std::move(certificatesIn)) {
    for (const Bytes& bytes : certificates) {
      lengths.push_back(static_cast<std::int32_t>(bytes.size()));
    }
    if (!lengthOverride.empty()) {
      lengths = std::move(lengthOverride);
    }
  }
  // `count` is passed on unchecked, so a test can state fewer entries than the record holds, or
  // zero or a negative number. A count above the number of certificates would let the reader run
  // past both arrays.
  CertificateData data(std::int32_t count) const {
    // clear() keeps the capacity, so several data() calls within one EmbeddedLists refill the same
    // storage with the same pointers, and the earlier results stay usable.
    pointers.clear();
    for (const Bytes& bytes : certificates) {
      pointers.push_back(bytes.data());
    }
    return {pointers.data(), lengths.data(), count};
  }
  CertificateData data() const { return data(static_cast<std::int32_t>(certificates.size())); }
};

// Members are initialised in the order they are declared, so the certificates must come before
// their DER bytes, and those before the fingerprints computed from them.
struct Fixture {
  zy::testing::Cert a = zy::testing::makeCert(zy::testing::CertOptions::rootCa("Loading A"));
  zy::testing::Cert b = zy::testing::makeCert(zy::testing::CertOptions::rootCa("Loading B"));
  Bytes aDer = a.der();
  Bytes bDer = b.der();
  // Bytes that the certificate service must refuse to parse; the tests use them to make a list
  // fail at a chosen position.
  Bytes garbage{0x30, 0x03, 0x02, 0x01, 0x00};
  std::string fpA = X509Certificate(aDer).getSHA256Fingerprint();
  std::string fpB = X509Certificate(bDer).getSHA256Fingerprint();
};

// Made on the first call and shared by the tests, so keys and certificates are generated once and
// a fingerprint is the same wherever it is compared.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Keeps the store's own iteration order, so comparing the result with a list checks order as well
// as content.
std::vector<std::string> fingerprints(const FingerprintStore& store) {
  return std::vector<std::string>(store.begin(), store.end());
}

// Computes the SHA-256 fingerprint of each certificate held, so that a trust store can be compared
// with the same expected list as a fingerprint store.
std::vector<std::string> fingerprints(const TrustStore& store) {
  std::vector<std::string> result;
  for (const X509Certificate& certificate : store.getCertificates()) {
    result.push_back(certificate.getSHA256Fingerprint());
  }
  return result;
}

// Each case runs against both kinds of store, which must end up with the same fingerprints. A
// failure is not rolled back at this level: what was added before it stays, and what follows it is
// not reached.
TEST(CertificateLoadingTest, AddsInListOrderAndStopsAtTheFirstFailure) {
  const Fixture& f = fixture();
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    Record record;
    std::int32_t count;       // -1: the record's own size
    Strings expected;         // what the store holds afterwards
    const char* lengthError;  // non-null: std::length_error with this text
    bool certificateError;    // the certificate service's exception
  };
  // In the "unparsable second" case A is added, the garbage throws, and B is never tried although
  // it would parse, so just fpA remains. The negative length fails in the same position but with
  // std::length_error, whose text is the wording of libstdc++.
  const Case cases[] = {
      {"two in order", Record({f.bDer, f.aDer}), -1, {f.fpB, f.fpA}, nullptr, false},
      {"count 0", Record({f.aDer}), 0, {}, nullptr, false},
      {"negative count", Record({f.aDer}), -3, {}, nullptr, false},
      {"count below the list", Record({f.aDer, f.bDer}), 1, {f.fpA}, nullptr, false},
      {"unparsable second keeps the first",
       Record({f.aDer, f.garbage, f.bDer}),
       -1,
       {f.fpA},
       nullptr,
       true},
      {"empty certificate", Record({f.aDer, Bytes{}}), -1, {f.fpA}, nullptr, true},
      {"negative length",
       Record({f.aDer, f.bDer}, {static_cast<std::int32_t>(f.aDer.size()), -1}),
       -1,
       {f.fpA},
       "cannot create std::vector larger than max_size()",
       false},
  };
  for (const Case& c : cases) {
    // -1 is taken as the marker for the record's own size, which is why the negative count case
    // uses -3.
    const CertificateData data = c.count == -1 ? c.record.data() : c.record.data(c.count);
    TrustStore trust;
    FingerprintStore store;
    // Kind 0 fills the trust store and kind 1 the fingerprint store. The try block is inside the
    // loop, so an exception from the first does not keep the second from running.
    for (int kind = 0; kind < 2; ++kind) {
      try {
        if (kind == 0) {
          addCertificatesToTrustStore(trust, data);
        } else {
          addFingerprintsOfCertificates(store, data);
        }
        // Reached when nothing was thrown, which is right just for cases that name neither error.
        EXPECT_TRUE(c.lengthError == nullptr && !c.certificateError) << c.what << " did not throw";
      } catch (const std::length_error& e) {
        ASSERT_NE(c.lengthError, nullptr) << c.what;
        EXPECT_STREQ(e.what(), c.lengthError) << c.what;
      } catch (const foundation::certificates::CertificateException&) {
        EXPECT_TRUE(c.certificateError) << c.what;
      }
    }
    EXPECT_EQ(fingerprints(trust), c.expected) << c.what;
    EXPECT_EQ(fingerprints(store), c.expected) << c.what;
  }
}

// Unlike the single-list functions above, filling the whole set is all or nothing: any
// std::exception is turned into a CodesigningException with code 19 and the stores are left empty.
TEST(CertificateLoadingTest, EmbeddedFailureEmptiesAllFourStoresWithError19) {
  const Fixture& f = fixture();
  const Record good({f.aDer, f.bDer});
  // The first entry parses, so the fourth store already holds B when the garbage fails; a partly
  // filled list has to be emptied too.
  const Record bad({f.bDer, f.garbage});
  // The failure in the last list must also undo the three lists before it.
  StoreSet stores;
  stores.leaf.addFingerprint(f.fpB);  // left over from an earlier attempt
  try {
    fillFromEmbeddedLists(stores, EmbeddedLists{good.data(), good.data(), good.data(), bad.data()});
    FAIL() << "no exception";
  } catch (const CodesigningException& e) {
    EXPECT_EQ(e.getErrorCode(), ErrorCode(19));
    EXPECT_NE(std::string(e.what()), "");
  }
  EXPECT_TRUE(stores.root.getCertificates().empty());
  EXPECT_TRUE(stores.binaryRoot.getCertificates().empty());
  EXPECT_TRUE(fingerprints(stores.leaf).empty());
  EXPECT_TRUE(fingerprints(stores.binaryLeaf).empty());
  // The emptied store must still verify: an empty store that skipped verification would turn a
  // loading failure into acceptance.
  EXPECT_FALSE(stores.leaf.isSkippingVerification());

  // A negative length is a std::exception too; its text becomes the message.
  const Record negative({f.aDer}, {-1});
  try {
    fillFromEmbeddedLists(stores,
                          EmbeddedLists{negative.data(), good.data(), good.data(), good.data()});
    FAIL() << "no exception";
  } catch (const CodesigningException& e) {
    EXPECT_EQ(e.getErrorCode(), ErrorCode(19));
    EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
  }

  // A retry on filled stores starts over instead of adding twice.
  fillFromEmbeddedLists(stores, EmbeddedLists{good.data(), bad.data(0), good.data(), good.data()});
  // The second list is the garbage record cut to 0 and then to 1 entry, so neither call reaches
  // the garbage. binaryRoot goes from empty to B, while the other stores get the same lists again
  // and must not hold them twice.
  fillFromEmbeddedLists(stores, EmbeddedLists{good.data(), bad.data(1), good.data(), good.data()});
  EXPECT_EQ(fingerprints(stores.root), (std::vector<std::string>{f.fpA, f.fpB}));
  EXPECT_EQ(fingerprints(stores.binaryRoot), std::vector<std::string>{f.fpB});
  EXPECT_EQ(fingerprints(stores.leaf), (std::vector<std::string>{f.fpA, f.fpB}));
  EXPECT_EQ(fingerprints(stores.binaryLeaf), (std::vector<std::string>{f.fpA, f.fpB}));
}

// Leaf fingerprints that came with the build are taken as they are: the
// leaves themselves are not parsed (here they would not parse).
TEST(CertificateLoadingTest, GivenLeafFingerprintsAreTakenWithoutParsing) {
  const Fixture& f = fixture();
  const Record roots({f.aDer});
  const Record unparsable({f.garbage, f.garbage});
  const char* const given[] = {"11", "22"};
  StoreSet stores;
  // Both lists share one array, but the counts 2 and 1 differ, so a mix-up of the two leaf stores
  // would show. The roots are still parsed as certificates.
  fillFromEmbeddedLists(
      stores, EmbeddedLists{roots.data(), roots.data(), unparsable.data(), unparsable.data(),
                            FingerprintList{given, 2}, FingerprintList{given, 1}});
  EXPECT_EQ(fingerprints(stores.root), std::vector<std::string>{f.fpA});
  EXPECT_EQ(fingerprints(stores.leaf), (std::vector<std::string>{"11", "22"}));
  EXPECT_EQ(fingerprints(stores.binaryLeaf), std::vector<std::string>{"11"});
}

// The loader runs on each get() until one run returns normally. Calls 1 and 2 throw, call 3 stores
// its own number, and the fourth get() returns that result without running the loader, so the
// count stays at 3.
TEST(OnceLoadedTest, FailedLoadingIsTriedAgainAndSuccessIsFinal) {
  int calls = 0;
  OnceLoaded once([&calls](StoreSet& stores) {
    ++calls;
    if (calls == 1) {
      throw CodesigningException("first attempt fails", ErrorCode(19));
    }
    if (calls == 2) {
      throw 42;  // not a std::exception: passes unchanged, also retried
    }
    stores.leaf.addFingerprint(std::to_string(calls));
  });
  EXPECT_THROW(once.get(), CodesigningException);
  EXPECT_THROW(once.get(), int);
  EXPECT_EQ(fingerprints(once.get().leaf), std::vector<std::string>{"3"});
  EXPECT_EQ(fingerprints(once.get().leaf), std::vector<std::string>{"3"});
  EXPECT_EQ(calls, 3);
}

TEST(OnceLoadedTest, ConcurrentFirstCallersWaitForOneLoading) {
  // Atomic because the loader would run in several threads at once if the wrapper failed to hold
  // callers back.
  std::atomic<int> calls{0};
  OnceLoaded once([&calls](StoreSet& stores) {
    ++calls;
    // Keeps the first loading open long enough for other threads to arrive during it; an instant
    // loader could finish before they start and hide a missing wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stores.leaf.addFingerprint("loaded");
  });
  std::atomic<int> sawLoaded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Compares the content, not just that get() returned: a caller let through during the
      // loading would see an empty store and not be counted.
      if (fingerprints(once.get().leaf) == std::vector<std::string>{"loaded"}) {
        ++sawLoaded;
      }
    });
  }
  // Joining comes before the counters are read, and before `once` and the counters that the
  // threads use by reference go out of scope.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sawLoaded.load(), 8);
}

TEST(TestCertificateEnvironmentTest, OnlyAnExactProductionOneWithoutLoadOneSkipsTheTestStep) {
  struct Case {
    const char* prod;  // null: unset
    const char* load;
    bool expected;
  };
  // The answer is false just when the first value is exactly "1" and the second is not exactly
  // "1". Spaces, a leading zero or "true" do not count as "1": {"1", "01"} gives false, since
  // loading was not asked for, and {"01", unset} gives true, since production was not stated.
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, "0", true}, {"1", nullptr, false}, {"1", "", false},
      {"1", "0", false},        {"1", "01", false},   {"1", " 1", false},    {"1", "1 ", false},
      {"1", "true", false},     {"1", "1", true},     {"0", nullptr, true},  {"0", "0", true},
      {"true", "0", true},      {"", "0", true},      {"01", nullptr, true}, {" 1", "0", true},
      {"1 ", nullptr, true},
  };
  for (const Case& c : cases) {
    // Null pointers are replaced in the message because streaming a null char pointer is undefined
    // behaviour.
    EXPECT_EQ(wantsTestCertificates(c.prod, c.load), c.expected)
        << "PROD_CODE_SIGNING=" << (c.prod ? c.prod : "(unset)")
        << " LOAD_TEST_CERTIFICATES=" << (c.load ? c.load : "(unset)");
  }
}

}  // namespace
}  // namespace foundation::codesigning_verifier
