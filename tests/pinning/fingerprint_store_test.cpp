// FingerprintStore: contents, skip stores, printing and copies.
#include <gtest/gtest.h>
#include <codesigning_verifier/fingerprint_store.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "pinning/fingerprint_store_stream.hpp"

namespace foundation::codesigning_verifier {
namespace {

// Goes through the iterators, so comparing the result checks order and duplicates as well as
// membership.
std::vector<std::string> contents(const FingerprintStore& store) {
  return std::vector<std::string>(store.begin(), store.end());
}

std::string printed(const FingerprintStore& store) {
  std::ostringstream out;
  store.printContentsForInternalZYDebuggingOnly(out);
  return out.str();
}

// An empty ordinary store answers membership questions with false, where a skip store throws.
// Iteration and printing look the same for both, so isSkippingVerification is what tells them
// apart.
TEST(FingerprintStoreTest, NewStoreIsEmptyAndPinsNothing) {
  const FingerprintStore store;
  EXPECT_FALSE(store.isSkippingVerification());
  EXPECT_TRUE(store.begin() == store.end());
  EXPECT_TRUE(store.cbegin() == store.cend());
  EXPECT_FALSE(store.containsFingerprint("A"));
  EXPECT_FALSE(store.containsFingerprint(""));
  EXPECT_EQ(printed(store), "{}");
}

TEST(FingerprintStoreTest, KeepsInsertionOrderAndDuplicates) {
  FingerprintStore store;
  // B goes in twice around A, so sorting would show as A, B, B and dropping duplicates as B, A.
  store.addFingerprint("B");
  store.addFingerprint("A");
  store.addFingerprint("B");
  EXPECT_EQ(contents(store), (std::vector<std::string>{"B", "A", "B"}));
  EXPECT_EQ(std::vector<std::string>(store.cbegin(), store.cend()), contents(store));
  EXPECT_EQ(printed(store), "{B, A, B}");
  EXPECT_TRUE(store.containsFingerprint("B"));
  EXPECT_TRUE(store.containsFingerprint("A"));
}

TEST(FingerprintStoreTest, PrinterAndStreamOperatorWriteTheSameText) {
  FingerprintStore store;
  store.addFingerprint("A");
  store.addFingerprint("B");
  std::ostringstream out;
  std::ostream& returned = out << store;
  // Compares addresses: the operator must return the stream it was given, or chained output would
  // go elsewhere.
  EXPECT_EQ(&returned, &out);
  EXPECT_EQ(out.str(), "{A, B}");
  EXPECT_EQ(printed(store), "{A, B}");
}

// Membership is an exact byte compare: every near miss is a different
// fingerprint.
TEST(FingerprintStoreTest, MembershipIsExact) {
  const std::string stored = "AB12CD";
  FingerprintStore store;
  store.addFingerprint(stored);
  struct Case {
    const char* what;
    std::string candidate;
    bool found;
  };
  // The NUL case passes its length, 7, because a string built from the literal alone would stop
  // after 6 characters and equal the stored text. A C-style compare would also stop there and
  // wrongly find it.
  const Case cases[] = {
      {"same text", "AB12CD", true},
      {"lower case", "ab12cd", false},
      {"prefix", "AB12C", false},
      {"longer", "AB12CDE", false},
      {"trailing blank", "AB12CD ", false},
      {"separators", "AB:12:CD", false},
      {"embedded NUL", std::string("AB12CD\0", 7), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.containsFingerprint(c.candidate), c.found) << c.what;
  }
}

TEST(FingerprintStoreTest, EmptyFingerprintIsAnOrdinaryEntry) {
  FingerprintStore store;
  // Asked before and after the add, so true comes from the stored entry and not from special
  // treatment of empty text.
  EXPECT_FALSE(store.containsFingerprint(""));
  store.addFingerprint("");
  EXPECT_TRUE(store.containsFingerprint(""));
  EXPECT_EQ(contents(store), (std::vector<std::string>{""}));
}

TEST(FingerprintStoreTest, SkipStoreRefusesMembershipOperations) {
  FingerprintStore store = FingerprintStore::makeSkipVerificationFingerprintStore();
  EXPECT_TRUE(store.isSkippingVerification());
  EXPECT_TRUE(store.begin() == store.end());
  EXPECT_EQ(printed(store), "{}");

  try {
    store.addFingerprint("A");
    FAIL() << "addFingerprint on a skip store did not throw";
  } catch (const SkipVerificationFingerprintStoreException& e) {
    EXPECT_STREQ(e.what(), "addFingerprint() cannot be called on a null fingerprint store");
  }
  try {
    (void)store.containsFingerprint("A");
    FAIL() << "containsFingerprint on a skip store did not throw";
  } catch (const SkipVerificationFingerprintStoreException& e) {
    EXPECT_STREQ(e.what(), "containsFingerprint() cannot be called on a null fingerprint store");
  }
  // The refused add must leave no entry behind.
  EXPECT_TRUE(store.begin() == store.end());
}

TEST(FingerprintStoreTest, CopiesAreIndependentAndKeepTheSkipFlag) {
  FingerprintStore original;
  original.addFingerprint("A");
  original.addFingerprint("B");

  FingerprintStore copy(original);
  // If the two stores shared one list, C would show up in the original too.
  copy.addFingerprint("C");
  EXPECT_EQ(contents(original), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(contents(copy), (std::vector<std::string>{"A", "B", "C"}));

  // Starts as a skip store, so the assignment has to clear the flag as well as copy the entries.
  FingerprintStore assigned = FingerprintStore::makeSkipVerificationFingerprintStore();
  assigned = original;
  EXPECT_FALSE(assigned.isSkippingVerification());
  EXPECT_EQ(contents(assigned), (std::vector<std::string>{"A", "B"}));

  const FingerprintStore skip = FingerprintStore::makeSkipVerificationFingerprintStore();
  FingerprintStore skipCopy(skip);
  EXPECT_TRUE(skipCopy.isSkippingVerification());
  // The other direction: copy held A, B and C, and must lose them and take on the flag.
  copy = skip;
  EXPECT_TRUE(copy.isSkippingVerification());
  EXPECT_TRUE(copy.begin() == copy.end());
}

}  // namespace
}  // namespace foundation::codesigning_verifier
