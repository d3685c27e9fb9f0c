// X509Certificate::validateCertificate: the path from a leaf through the
// caller's intermediates to a trust anchor, checked by OpenSSL's verifier.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <foundation/certificates/openssl_interop.hpp>
#include <new>

#include "certificate_impl.hpp"
#include "chain_status.hpp"
#include "crl_download.hpp"
#include "trust_store_impl.hpp"
#include "validated_path_access.hpp"

namespace foundation::certificates {
namespace {

// What the verify callback may let pass; everything else stops the
// verifier at its first error, so that error decides the status.
struct Tolerance {
  bool expired;
  bool revoked;
};

int verifyCallback(int ok, X509_STORE_CTX* context) {
  if (ok == 1) {
    return 1;
  }
  const auto* tolerance = static_cast<const Tolerance*>(X509_STORE_CTX_get_app_data(context));
  const int error = X509_STORE_CTX_get_error(context);
  if (tolerance != nullptr && ((error == X509_V_ERR_CERT_HAS_EXPIRED && tolerance->expired) ||
                               (error == X509_V_ERR_CERT_REVOKED && tolerance->revoked))) {
    return 1;
  }
  return 0;
}

struct Outcome {
  int error = X509_V_ERR_UNSPECIFIED;
  // The trust store's certificate at the top of the path, when the path
  // reached the trust store.
  std::optional<X509Certificate> anchor;
  // The accepted path, leaf first and anchor last; only on success.
  std::vector<X509Certificate> path;
};

// The certificates the verifier may have put on a path, where each of its
// X509 objects is found again as the caller's value.
struct Candidates {
  const X509Certificate& leaf;
  const X509CertificateChain& chain;
  const TrustStore::Impl& trust;
};

// The certificate of `certificates` that is `x509`: the same object (what
// the X509_STORE hands back) or, failing that, the same encoding.
const X509Certificate* findCertificate(const std::vector<X509Certificate>& certificates,
                                       X509* x509) {
  for (const X509Certificate& certificate : certificates) {
    if (certificateImpl(certificate)->x509.get() == x509) {
      return &certificate;
    }
  }
  for (const X509Certificate& certificate : certificates) {
    if (X509_cmp(certificateImpl(certificate)->x509.get(), x509) == 0) {
      return &certificate;
    }
  }
  return nullptr;
}

// The path the verifier built, as certificates: each one the caller's own
// value where it is one, a new value sharing the X509 otherwise.
std::vector<X509Certificate> pathOf(STACK_OF(X509) * chain, const Candidates& candidates) {
  std::vector<X509Certificate> path;
  const int length = sk_X509_num(chain);
  path.reserve(static_cast<std::size_t>(length > 0 ? length : 0));
  for (int depth = 0; depth < length; ++depth) {
    X509* x509 = sk_X509_value(chain, depth);
    if (certificateImpl(candidates.leaf)->x509.get() == x509) {
      path.push_back(candidates.leaf);
      continue;
    }
    const X509Certificate* found = nullptr;
    for (const X509Certificate& certificate : candidates.chain) {
      if (certificateImpl(certificate)->x509.get() == x509) {
        found = &certificate;
        break;
      }
    }
    if (found == nullptr) {
      found = findCertificate(candidates.trust.certificates, x509);
    }
    path.push_back(found != nullptr ? *found : interop::fromX509(x509));
  }
  return path;
}

Outcome runVerifier(const Candidates& candidates, X509_STORE* store, X509* leaf,
                    STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls, unsigned long flags,
                    const Tolerance& tolerance) {
  detail::X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, leaf, untrusted) != 1) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  if (flags != 0) {
    X509_STORE_CTX_set_flags(context.get(), flags);
  }
  if (crls != nullptr) {
    X509_STORE_CTX_set0_crls(context.get(), crls);  // borrowed for the context's lifetime
  }
  X509_STORE_CTX_set_verify_cb(context.get(), verifyCallback);
  // Tolerance outlives the context; the callback only reads it.
  X509_STORE_CTX_set_app_data(context.get(), const_cast<Tolerance*>(&tolerance));

  Outcome outcome;
  const int verified = X509_verify_cert(context.get());
  if (verified == 1) {
    outcome.error = X509_V_OK;  // tolerated errors stay recorded in the context
  } else {
    outcome.error = X509_STORE_CTX_get_error(context.get());
    if (outcome.error == X509_V_OK) {
      outcome.error = X509_V_ERR_UNSPECIFIED;  // a failure never reads as success
    }
  }
  if (detail::chainStatusForVerifyError(outcome.error) != CertificateChainStatus::UntrustedRoot) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());  // borrowed
    const int length = chain != nullptr ? sk_X509_num(chain) : 0;
    if (length > 0) {
      if (const X509Certificate* anchor =
              findCertificate(candidates.trust.certificates, sk_X509_value(chain, length - 1))) {
        outcome.anchor = *anchor;
      }
    }
  }
  if (outcome.error == X509_V_OK && !outcome.anchor) {
    // Success must end at a certificate of the trust store; anything else is
    // reported as untrusted rather than trusted by accident.
    outcome.error = X509_V_ERR_CERT_UNTRUSTED;
  }
  if (outcome.error == X509_V_OK) {
    outcome.path = pathOf(X509_STORE_CTX_get0_chain(context.get()), candidates);
  }
  ERR_clear_error();
  return outcome;
}

// A path that could not reach the trust store may still end at a
// certificate that the caller put into the store although it is not
// self-signed; only then is a partial chain tried.
bool mayEndAtCallerAnchor(int error, const TrustStore::Impl& trust) {
  if (trust.partialChainAnchors.empty()) {
    return false;
  }
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

CertificateValidationResults resultsOf(Outcome outcome) {
  CertificateValidationResults results(detail::chainStatusForVerifyError(outcome.error),
                                       X509_verify_cert_error_string(outcome.error),
                                       std::move(outcome.anchor));
  detail::ValidatedPathAccess::setPath(results, std::move(outcome.path));
  return results;
}

}  // namespace

CertificateValidationResults X509Certificate::validateCertificate(
    const X509CertificateChain& chain, const CertificateValidationOptions& options,
    const TrustStore& trustStore) const {
  const Impl& leaf = detail::requireImpl(*this, "validate the chain");
  const TrustStore::Impl& trust = trustStoreContent(trustStore);
  const std::shared_ptr<X509_STORE> store = trust.x509Store();

  // The intermediates are borrowed from `chain`, which outlives the stack.
  detail::BorrowedX509StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) {
    throw std::bad_alloc();
  }
  std::vector<X509*> crlSources{leaf.x509.get()};
  for (const X509Certificate& certificate : chain) {
    X509* x509 =
        detail::requireImpl(certificate, "validate a chain holding a certificate").x509.get();
    if (sk_X509_push(untrusted.get(), x509) <= 0) {
      throw std::bad_alloc();
    }
    crlSources.push_back(x509);
  }

  const bool download = options.getDownloadCRL() == DownloadCRL::Yes;
  // Downloaded CRLs are only of use when checked, so downloading checks too.
  const bool checkCrl = options.getCheckCRL() == CheckCRL::Yes || download;
  detail::OwnedCrlStackPtr downloaded;
  if (download) {
    downloaded = detail::downloadCrls(crlSources);
  }
  const unsigned long flags = checkCrl ? X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL : 0;
  const Tolerance tolerance{options.getAllowExpiredCertificate() == AllowExpiredCertificate::Yes,
                            options.getAllowRevokedCertificate() == AllowRevokedCertificate::Yes};

  const Candidates candidates{*this, chain, trust};
  Outcome outcome = runVerifier(candidates, store.get(), leaf.x509.get(), untrusted.get(),
                                downloaded.get(), flags, tolerance);
  if (mayEndAtCallerAnchor(outcome.error, trust)) {
    Outcome partial = runVerifier(candidates, store.get(), leaf.x509.get(), untrusted.get(),
                                  downloaded.get(), flags | X509_V_FLAG_PARTIAL_CHAIN, tolerance);
    // Taken only when the path ends at such a caller anchor; a partial path
    // that ends anywhere else keeps the first answer.
    if (partial.anchor &&
        findCertificate(trust.partialChainAnchors, certificateImpl(*partial.anchor)->x509.get())) {
      outcome = std::move(partial);
    }
  }

  // A self-signed leaf found in the trust store is its own anchor; it is
  // accepted only when the caller allows self-signed certificates.
  if (outcome.error == X509_V_OK && outcome.anchor && *outcome.anchor == *this &&
      options.getAllowSelfSignedCertificate() == AllowSelfSignedCertificate::No && isSelfSigned()) {
    return CertificateValidationResults(
        CertificateChainStatus::PolicyViolation,
        X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
        std::move(outcome.anchor));
  }
  return resultsOf(std::move(outcome));
}

}  // namespace foundation::certificates
