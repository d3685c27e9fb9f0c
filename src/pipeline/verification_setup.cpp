/*
 * Builds the setup of a verification without a policy and resolves a setup's trust anchors to one
 * store. A policy's roots come first, then a caller's store that is not empty, then, for a signed
 * file only, the built-in and system certificates. trustStoreSource puts this choice into words
 * for a report, so its branches must stay in step with those of ownTrustStore.
 */
#include "pipeline/verification_setup.hpp"

#include <codesigning_verifier/default_stores.hpp>

namespace foundation::codesigning_verifier::pipeline {

namespace certs = foundation::certificates;

PinningAnswer VerifierPinning::check(const PinningQuestion& question) const {
  return PinningAnswer{
      verifier_.verify(std::optional<certs::X509Certificate>(question.leaf), question.root), {}};
}

// TrustAnchors and VerifierPinning keep references to the two arguments, so the trust store and
// the pinning verifier must outlive the returned setup.
VerificationSetup plainSetup(const certs::TrustStore& trustStore,
                             const PinningVerifier& pinningVerifier) {
  return VerificationSetup{TrustAnchors{trustStore, {}, {}},
                           std::make_shared<VerifierPinning>(pinningVerifier),
                           CertificateRequirements{},
                           false,
                           false,
                           {}};
}

const char* trustStoreSource(const VerificationSetup& setup, bool signedFile) noexcept {
  if (!setup.anchors.policyRoots.empty()) {
    return "policy";
  }
  return signedFile && setup.anchors.caller.empty() ? "built-in and system" : "caller";
}

std::optional<certs::TrustStore> ownTrustStore(const VerificationSetup& setup, bool signedFile) {
  const TrustAnchors& anchors = setup.anchors;
  std::optional<certs::TrustStore> store;
  if (!anchors.policyRoots.empty()) {
    // A policy's roots take the place of every other store, so the
    // built-in and system stores are not loaded for it.
    store.emplace();
    for (const certs::X509Certificate& root : anchors.policyRoots) {
      store->addCertificate(root);
    }
  } else if (signedFile) {
    // An empty store selects the built-in binary roots plus the system
    // certificates.
    if (anchors.caller.empty()) {
      store.emplace(defaultZYBinaryRootTrustStore());
      store->addSystemCertificates(certs::TrustStore::Usage::CodeSigning, false);
    } else {
      store.emplace(anchors.caller);
    }
  }
  if (!anchors.crls.empty()) {
    // Data without policy roots has no store of its own yet. The caller's is const, so a new one
    // is made from it to take the CRLs.
    if (!store) {
      store.emplace(anchors.caller);
    }
    for (const std::vector<unsigned char>& crl : anchors.crls) {
      store->addCRL(crl);
    }
  }
  return store;
}

}  // namespace foundation::codesigning_verifier::pipeline
