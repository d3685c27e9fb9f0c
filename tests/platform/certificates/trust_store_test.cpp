// Trust stores: order, copy-on-write sharing, system certificates, CRLs.
#include <gtest/gtest.h>

#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <string>
#include <thread>
#include <vector>

#include "system_certificates.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

// Builds a new object from the DER on each call, so comparisons with its result go by content and
// not by identity.
fc::X509Certificate toCertificate(const zt::Cert& cert) { return fc::X509Certificate(cert.der()); }

// Keeps the order of getCertificates, so comparing two lists checks order as well as membership.
std::vector<std::string> fingerprints(const fc::TrustStore& store) {
  std::vector<std::string> result;
  for (const fc::X509Certificate& certificate : store.getCertificates()) {
    result.push_back(certificate.getSHA256Fingerprint());
  }
  return result;
}

// CRL checking is off, so the tests using these options need no CRL in the store and a status of
// Valid says nothing about revocation.
const fc::CertificateValidationOptions kStrict(fc::AllowSelfSignedCertificate::No,
                                               fc::AllowExpiredCertificate::No,
                                               fc::AllowRevokedCertificate::No, fc::CheckCRL::No,
                                               fc::DownloadCRL::No);

using zt::ScopedEnv;

// The first member is a whole hierarchy with intermediate and leaf; the other two are lone roots
// that did not issue that leaf.
struct Roots {
  zt::Hierarchy first = zt::makeHierarchy();
  zt::Cert second = zt::makeCert(zt::CertOptions::rootCa("Second Root"));
  zt::Cert third = zt::makeCert(zt::CertOptions::rootCa("Third Root"));
};

// Built on first use and then shared, so repeated calls give the same certificates and their
// fingerprints can be compared across calls. Initialisation of a local static is thread-safe.
const Roots& roots() {
  static const Roots r;
  return r;
}

TEST(TrustStore, KeepsInsertionOrderWithoutDuplicates) {
  fc::TrustStore store;
  EXPECT_TRUE(store.empty());
  store.addCertificate(toCertificate(roots().second));
  store.addCertificate(toCertificate(roots().first.root));
  store.addCertificate(toCertificate(roots().third));
  // Adding the second root again changes nothing: it keeps its place at the front and the size
  // stays 3.
  store.addCertificate(toCertificate(roots().second));
  EXPECT_FALSE(store.empty());
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(fingerprints(store),
            (std::vector<std::string>{toCertificate(roots().second).getSHA256Fingerprint(),
                                      toCertificate(roots().first.root).getSHA256Fingerprint(),
                                      toCertificate(roots().third).getSHA256Fingerprint()}));
  // A default-constructed certificate holds nothing to trust and is refused with an exception
  // instead of being ignored.
  EXPECT_THROW(store.addCertificate(fc::X509Certificate()), fc::X509CertificateException);
}

TEST(TrustStore, CopiesShareUntilOneChanges) {
  fc::TrustStore original;
  original.addCertificate(toCertificate(roots().first.root));
  fc::TrustStore copy = original;
  // One X509_STORE for one content, however often and from whichever copy.
  const auto store = fc::interop::x509Store(original);
  // Asking through the copy and asking the original again both give the pointer already held, so
  // the X509_STORE belongs to the shared content and not to one TrustStore object.
  EXPECT_EQ(fc::interop::x509Store(copy).get(), store.get());
  EXPECT_EQ(fc::interop::x509Store(original).get(), store.get());

  // The first change to the copy separates the two: the copy grows to 2 certificates while the
  // original stays at 1.
  copy.addCertificate(toCertificate(roots().second));
  EXPECT_EQ(original.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
  // The first X509_STORE is still held here, so its address cannot have been reused and a
  // different pointer really means a different object.
  EXPECT_NE(fc::interop::x509Store(copy).get(), store.get());
  EXPECT_EQ(fc::interop::x509Store(original).get(), store.get());

  // The original's X509_STORE still answers for the original content.
  const auto leaf = toCertificate(roots().first.leaf);
  fc::X509CertificateChain chain;
  chain.add(toCertificate(roots().first.intermediates[0]));
  EXPECT_EQ(leaf.validateCertificate(chain, kStrict, original).getCertificateChainStatus(),
            fc::CertificateChainStatus::Valid);

  // Assignment and move must carry the content over as copy construction does. The moved-from
  // store is not looked at again.
  fc::TrustStore assigned;
  assigned = copy;
  EXPECT_EQ(fingerprints(assigned), fingerprints(copy));
  fc::TrustStore moved = std::move(assigned);
  EXPECT_EQ(moved.size(), 2u);
}

TEST(TrustStore, CrlsMustParse) {
  fc::TrustStore store;
  EXPECT_THROW(store.addCRL({}), fc::CertificateException);
  EXPECT_THROW(store.addCRL({0x30, 0x03, 0x01, 0x02, 0x03}), fc::CertificateException);
  const zt::Crl crl = zt::makeCrl(roots().first.root);
  std::vector<unsigned char> withTrailing = crl.der;
  // One byte behind a complete CRL must be noticed, so it is not enough that the front of the
  // input parses.
  withTrailing.push_back(0);
  EXPECT_THROW(store.addCRL(withTrailing), fc::CertificateException);
  // The same CRL is accepted as DER and as PEM text, and adding it a second time does not throw.
  store.addCRL(crl.der);
  store.addCRL(std::vector<unsigned char>(crl.pem.begin(), crl.pem.end()));
  EXPECT_TRUE(store.empty());  // CRLs are not certificates
}

// A PEM text with several CRLs adds every one of them: with CRL checks the
// leaf needs the intermediate's CRL and the intermediate the root's.
TEST(TrustStore, PemBundleOfCrlsAddsEveryCrl) {
  const zt::Hierarchy& h = roots().first;
  const fc::CertificateValidationOptions checking(
      fc::AllowSelfSignedCertificate::No, fc::AllowExpiredCertificate::No,
      fc::AllowRevokedCertificate::No, fc::CheckCRL::Yes, fc::DownloadCRL::No);
  fc::X509CertificateChain chain;
  chain.add(toCertificate(h.intermediates[0]));
  // Puts a line of prose before the first CRL and a certificate between the two. Both have to be
  // skipped without ending the search for further CRLs.
  const std::string bundle = "CRLs of the test PKI\n" + zt::makeCrl(h.intermediates[0]).pem +
                             h.root.pem() + zt::makeCrl(h.root).pem;
  // With the two orders, a reader that keeps just the first or just the last CRL fails in both
  // rounds, since the path needs both.
  for (const bool leafCrlFirst : {true, false}) {
    SCOPED_TRACE(leafCrlFirst);
    const std::string text =
        leafCrlFirst ? bundle : zt::makeCrl(h.root).pem + zt::makeCrl(h.intermediates[0]).pem;
    // A new store for each round keeps the CRLs of the first order from helping the second.
    fc::TrustStore store;
    store.addCertificate(toCertificate(h.root));
    store.addCRL(std::vector<unsigned char>(text.begin(), text.end()));
    const auto results = toCertificate(h.leaf).validateCertificate(chain, checking, store);
    EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid)
        << results.getMessage();
  }

  // One damaged block refuses the whole text.
  std::string damaged = zt::makeCrl(h.root).pem + zt::makeCrl(h.intermediates[0]).pem;
  // rfind locates the last END line, so the asterisk, which is not a base64 character, lands in
  // the second block. The first CRL stays intact, and the call must still refuse the text as a
  // whole.
  damaged[damaged.rfind("-----END") - 10] = '*';
  fc::TrustStore store;
  EXPECT_THROW(store.addCRL(std::vector<unsigned char>(damaged.begin(), damaged.end())),
               fc::CertificateException);
  // Text without a CRL block is an error too. A silent success would let the caller believe that a
  // CRL had been added.
  const std::string none = "no CRL here\n";
  EXPECT_THROW(store.addCRL(std::vector<unsigned char>(none.begin(), none.end())),
               fc::CertificateException);
}

TEST(SystemCertificates, ReadsTheBundleFileNamedBySslCertFile) {
  const zt::TempDir dir;
  // The lines of text around the PEM blocks stand for the comments found in bundle files and must
  // not disturb the reading.
  const auto bundle = dir.write("bundle.pem", "# system bundle\n" + roots().first.root.pem() +
                                                  "\nSecond Root\n" + roots().second.pem());
  // The directory exists but is empty, and in that state the certificates still come from the
  // bundle file.
  const auto emptyDir = dir.path() / "certs";
  std::filesystem::create_directory(emptyDir);
  // The variables must be set before addSystemCertificates runs, and these objects stay in scope
  // until the end of the test.
  const ScopedEnv file("SSL_CERT_FILE", bundle.string());
  const ScopedEnv directory("SSL_CERT_DIR", emptyDir.string());

  fc::TrustStore store;
  store.addCertificate(toCertificate(roots().third));
  // Copied before the system certificates are added, so both stores start from the same content
  // and derive the rest separately.
  fc::TrustStore other = store;
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  // The store's own certificate stays in front, followed by those of the bundle in file order.
  EXPECT_EQ(fingerprints(store),
            (std::vector<std::string>{toCertificate(roots().third).getSHA256Fingerprint(),
                                      toCertificate(roots().first.root).getSHA256Fingerprint(),
                                      toCertificate(roots().second).getSHA256Fingerprint()}));

  // Copies of one store that each add the system certificates share the
  // derived content and its X509_STORE.
  other.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
  // The two calls differ in their last argument, which has no influence on the content and so does
  // not prevent the sharing.
  EXPECT_EQ(fc::interop::x509Store(other).get(), fc::interop::x509Store(store).get());

  fc::X509CertificateChain chain;
  chain.add(toCertificate(roots().first.intermediates[0]));
  const auto results = toCertificate(roots().first.leaf).validateCertificate(chain, kStrict, store);
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
  ASSERT_TRUE(results.getRootCertificate().has_value());
  EXPECT_EQ(*results.getRootCertificate(), toCertificate(roots().first.root));
}

// Many threads copying one store, adding the system certificates and
// validating at once: every one gets the same answer and the same shared
// X509_STORE.
TEST(SystemCertificates, SharedAcrossThreads) {
  const zt::TempDir dir;
  // Neither root in the bundle issued the leaf's chain. Valid therefore depends on the root of the
  // shared store surviving the addition in every thread.
  const auto bundle = dir.write("bundle.pem", roots().second.pem() + roots().third.pem());
  // The environment is set before the first thread starts and stays in place until after the
  // joins, because changing it while other threads read it is a data race.
  const ScopedEnv file("SSL_CERT_FILE", bundle.string());
  const ScopedEnv directory("SSL_CERT_DIR", (dir.path() / "none").string());
  fc::TrustStore shared;
  shared.addCertificate(toCertificate(roots().first.root));
  const auto leaf = toCertificate(roots().first.leaf);
  fc::X509CertificateChain chain;
  chain.add(toCertificate(roots().first.intermediates[0]));

  constexpr int kThreads = 8;
  // Starts from Revoked, which cannot result with CRL checking off, so an entry that no thread has
  // written would show up below.
  std::vector<fc::CertificateChainStatus> statuses(kThreads, fc::CertificateChainStatus::Revoked);
  std::vector<const X509_STORE*> stores(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference: the threads copy the store, and write to their own element of each vector, so no
    // lock is needed.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        fc::TrustStore store = shared;
        store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
        statuses[i] = leaf.validateCertificate(chain, kStrict, store).getCertificateChainStatus();
        // Just the address is kept for the comparison after the joins; it is not dereferenced.
        stores[i] = fc::interop::x509Store(store).get();
      }
    });
  }
  // Joining first makes the writes of the threads visible to the checks that follow.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(statuses[i], fc::CertificateChainStatus::Valid);
    EXPECT_EQ(stores[i], stores[0]);
  }
}

TEST(SystemCertificates, ReadsHashedNamesOfSslCertDir) {
  const zt::TempDir dir;
  // A directory entry is found by its file name, which OpenSSL derives from a hash of the subject.
  // The third root is a good certificate under a name without that form and is therefore left out.
  dir.write("certs/" + zt::hashedName(roots().second), roots().second.pem());
  dir.write("certs/unhashed.pem", roots().third.pem());
  // This name has the right form but the content cannot be read. It is passed over, and no
  // exception is raised although the call below requires system certificates.
  dir.write("certs/0badc0de.0",
            "-----BEGIN CERTIFICATE-----\ndamaged\n-----END CERTIFICATE-----\n");
  const ScopedEnv file("SSL_CERT_FILE", (dir.path() / "missing.pem").string());
  // SSL_CERT_DIR takes a list separated by colons. The first entry does not exist, which must not
  // stop the second from being read.
  const ScopedEnv directory(
      "SSL_CERT_DIR", (dir.path() / "nowhere").string() + ":" + (dir.path() / "certs").string());
  fc::TrustStore store;
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  EXPECT_EQ(fingerprints(store),
            std::vector<std::string>{toCertificate(roots().second).getSHA256Fingerprint()});
}

// An intermediate that happens to sit among the system certificates (in the
// bundle file or the hashed directory) is no trust anchor, even when the
// caller trusts some other non-self-signed certificate.
TEST(SystemCertificates, SystemIntermediateIsNoAnchor) {
  // Creates an unrelated hierarchy. Its intermediate can serve as a caller's anchor without having
  // any part in the leaf's path.
  zt::HierarchyOptions otherOptions;
  otherOptions.root = zt::CertOptions::rootCa("Other Root");
  otherOptions.intermediates = {zt::CertOptions::intermediateCa("Other CA", 3)};
  const zt::Hierarchy other = zt::makeHierarchy(otherOptions);
  const auto leaf = toCertificate(roots().first.leaf);
  for (const bool inDirectory : {false, true}) {
    // A new set for each round, so an intermediate placed in the directory is not still there when
    // the bundle is tested.
    const zt::SystemCertificates system;
    if (inDirectory) {
      system.addToDirectory(roots().first.intermediates[0]);
    } else {
      system.addToBundle(roots().first.intermediates[0]);
    }
    // In OpenSSL, accepting an anchor that is not self-signed is a setting for the whole
    // verification and not for one certificate. The caller's own intermediate may thus be trusted,
    // but that must not extend to the one from the system.
    for (const bool withCallerAnchor : {false, true}) {
      fc::TrustStore store;
      if (withCallerAnchor) {
        store.addCertificate(toCertificate(other.intermediates[0]));
      }
      store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
      // The chain is empty, so the leaf's issuer can be found nowhere but among the system
      // certificates. It still must not end the path, and no root is reported.
      const auto results = leaf.validateCertificate({}, kStrict, store);
      EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::UntrustedRoot)
          << inDirectory << withCallerAnchor;
      EXPECT_FALSE(results.getRootCertificate().has_value());
    }
  }
}

// Where a hashed directory exists, its files are read when a path needs
// their subject, and the bundle file is not read at all.
TEST(SystemCertificates, HashedDirectoryIsReadWhenAPathNeedsItsSubject) {
  const zt::SystemCertificates system;
  system.addToDirectory(roots().first.root);
  // The second root is in the bundle alone, so a leaf below it shows whether that file was
  // consulted.
  system.addToBundle(roots().second);
  fc::TrustStore store;
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  // The store counts as non-empty although the caller added no certificate of its own.
  EXPECT_FALSE(store.empty());

  fc::X509CertificateChain chain;
  chain.add(toCertificate(roots().first.intermediates[0]));
  const auto results = toCertificate(roots().first.leaf).validateCertificate(chain, kStrict, store);
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
  ASSERT_TRUE(results.getRootCertificate().has_value());
  EXPECT_EQ(*results.getRootCertificate(), toCertificate(roots().first.root));
  EXPECT_EQ(results.getRootCertificate()->getDER(), roots().first.root.der());

  // Issued directly by the second root, so an empty chain suffices and the missing anchor is the
  // one possible reason for UntrustedRoot.
  const auto underSecond = toCertificate(
      zt::makeCert(zt::CertOptions::codeSigningLeaf("Under Second"), &roots().second));
  EXPECT_EQ(underSecond.validateCertificate({}, kStrict, store).getCertificateChainStatus(),
            fc::CertificateChainStatus::UntrustedRoot);

  // A root that arrives in the directory after the store was built is found
  // by the next path that needs it.
  const auto underThird =
      toCertificate(zt::makeCert(zt::CertOptions::codeSigningLeaf("Under Third"), &roots().third));
  // The failed search comes first on purpose: the success after the file is added shows that a
  // subject once not found is looked for again.
  EXPECT_EQ(underThird.validateCertificate({}, kStrict, store).getCertificateChainStatus(),
            fc::CertificateChainStatus::UntrustedRoot);
  system.addToDirectory(roots().third);
  // Uses the same store object without adding the system certificates again.
  const auto later = underThird.validateCertificate({}, kStrict, store);
  EXPECT_EQ(later.getCertificateChainStatus(), fc::CertificateChainStatus::Valid);
  ASSERT_TRUE(later.getRootCertificate().has_value());
  EXPECT_EQ(*later.getRootCertificate(), toCertificate(roots().third));

  // Listing the store reads the whole directory, in the order of the names.
  std::vector<std::string> expected{toCertificate(roots().first.root).getSHA256Fingerprint(),
                                    toCertificate(roots().third).getSHA256Fingerprint()};
  // The hashes behind the file names are not known in advance, so the expected order is worked out
  // here. The name for the third root may sort before or after the other.
  if (zt::hashedName(roots().third) < zt::hashedName(roots().first.root)) {
    std::swap(expected[0], expected[1]);
  }
  EXPECT_EQ(fingerprints(store), expected);
  // Two certificates from the directory; the one in the bundle is not counted.
  EXPECT_EQ(store.size(), 2u);
}

// Each directory certificate is read once per process: every trust store
// that reaches it, whatever its own certificates, gets the same object.
TEST(SystemCertificates, DirectoryCertificatesAreReadOnce) {
  const zt::SystemCertificates system;
  system.addToDirectory(roots().first.root);
  fc::TrustStore plain;
  plain.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  fc::TrustStore withOwn;
  withOwn.addCertificate(toCertificate(roots().second));
  withOwn.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  // The two stores must really be distinct, or finding the same certificate object through both
  // would prove nothing.
  ASSERT_NE(fc::interop::x509Store(plain).get(), fc::interop::x509Store(withOwn).get());

  fc::X509CertificateChain chain;
  chain.add(toCertificate(roots().first.intermediates[0]));
  const auto leaf = toCertificate(roots().first.leaf);
  const auto first = leaf.validateCertificate(chain, kStrict, plain).getRootCertificate();
  const auto second = leaf.validateCertificate(chain, kStrict, withOwn).getRootCertificate();
  // Stops the test before either optional is dereferenced without a value.
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Compares the X509 pointers and not the content: equal content could also come from reading the
  // file twice.
  EXPECT_EQ(fc::interop::borrowX509(*first), fc::interop::borrowX509(*second));
  // The caller's certificate comes first, so index 1 is the one from the directory. Listing must
  // hand out the object that the validations used.
  const auto listed = withOwn.getCertificates();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(fc::interop::borrowX509(listed[1]), fc::interop::borrowX509(*first));
}

// A directory root with the subject of one of the caller's own certificates
// still ends a path, as when the whole directory was read: OpenSSL asks a
// lookup only for subjects the store holds nothing of.
TEST(SystemCertificates, DirectoryRootSharingASubjectWithACallerCertificate) {
  // Both roots are made from the same options except for keyIndex, so they share the subject. The
  // leaf is issued by the second of them, and the caller's certificate cannot end its path.
  auto options = zt::CertOptions::rootCa("Shared Subject Root");
  options.keyIndex = 3;
  const zt::Cert callers = zt::makeCert(options);
  options.keyIndex = 4;
  const zt::Cert systems = zt::makeCert(options);
  const auto leaf =
      toCertificate(zt::makeCert(zt::CertOptions::codeSigningLeaf("Under Shared"), &systems));
  const zt::SystemCertificates system;
  system.addToDirectory(systems);
  fc::TrustStore store;
  // With this certificate in the store, the subject already has an entry there, and a search that
  // stops at it would miss the root in the directory.
  store.addCertificate(toCertificate(callers));
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true);
  const auto results = leaf.validateCertificate({}, kStrict, store);
  EXPECT_EQ(results.getCertificateChainStatus(), fc::CertificateChainStatus::Valid)
      << results.getMessage();
  ASSERT_TRUE(results.getRootCertificate().has_value());
  // The subject is the same for both roots, so the whole certificate is compared to tell which one
  // ended the path.
  EXPECT_EQ(*results.getRootCertificate(), toCertificate(systems));
}

TEST(SystemCertificates, MissingBundle) {
  const zt::TempDir dir;
  const ScopedEnv file("SSL_CERT_FILE", (dir.path() / "missing.pem").string());
  const ScopedEnv directory("SSL_CERT_DIR", (dir.path() / "missing").string());
  fc::TrustStore store;
  // With false, missing system certificates are tolerated and the store stays empty; with true,
  // the same situation throws.
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
  EXPECT_TRUE(store.empty());
  EXPECT_THROW(store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, true),
               fc::CertificateException);
  // The usage value is checked apart from what is installed: 2 is refused even with false, where
  // missing files were accepted above.
  EXPECT_THROW(store.addSystemCertificates(static_cast<fc::TrustStore::Usage>(2), false),
               fc::CertificateException);
}

}  // namespace
