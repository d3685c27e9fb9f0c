#include "chain_extra_checks.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace zy::fuzz {
namespace {

namespace certs = foundation::certificates;

bool isValid(const certs::CertificateValidationResults& results) {
  return results.getCertificateChainStatus() == certs::CertificateChainStatus::Valid;
}

bool sameCertificate(X509* a, X509* b) {
  return a != nullptr && b != nullptr && X509_cmp(a, b) == 0;
}

// Self-signed as the service means it: subject equals issuer and the
// certificate's own key verifies its signature.
bool selfSigned(X509* x509) {
  EVP_PKEY* key = X509_get0_pubkey(x509);  // borrowed
  const bool answer = X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)) == 0 &&
                      key != nullptr && X509_verify(x509, key) == 1;
  ERR_clear_error();
  return answer;
}

bool inStore(const ReferenceStore& store, X509* x509) {
  for (const auto& certificate : store.certificates) {
    if (sameCertificate(certificate.get(), x509)) {
      return true;
    }
  }
  return false;
}

// A self-signed leaf that the trust store holds is its own anchor; without
// AllowSelfSignedCertificate the service refuses it as PolicyViolation
// where OpenSSL accepts the one-certificate path.
bool selfSignedLeafRefused(const ChainCase& c, Divergence divergence) {
  return divergence == Divergence::Verdict && !c.allowSelfSigned && c.reference->valid &&
         c.ours->getCertificateChainStatus() == certs::CertificateChainStatus::PolicyViolation &&
         selfSigned(c.leaf) && c.reference->chain && sk_X509_num(c.reference->chain.get()) == 1 &&
         sameCertificate(c.ourRoot, c.leaf);
}

// A path that cannot reach a self-signed certificate of the store may end at
// a certificate the caller put into the store although it is not
// self-signed: the service retries with X509_V_FLAG_PARTIAL_CHAIN and takes
// that answer only when it ends at such a certificate.
bool callerAnchor(const ChainCase& c, Divergence divergence) {
  if (divergence != Divergence::Verdict || c.reference->valid || !isValid(*c.ours)) {
    return false;
  }
  switch (c.reference->error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      break;
    default:
      return false;
  }
  ReferenceOptions partial = c.options;
  partial.extraFlags |= X509_V_FLAG_PARTIAL_CHAIN;
  const ReferenceOutcome retried =
      referenceVerify(c.store->store.get(), c.leaf, c.untrusted, partial);
  X509* anchor = retried.top();
  return retried.valid && inStore(*c.store, anchor) && !selfSigned(anchor) &&
         sameCertificate(c.ourRoot, anchor);
}

}  // namespace

const std::vector<ExtraCheck>& extraChecks() {
  static const std::vector<ExtraCheck> checks = {
      {"self-signed leaf refused", selfSignedLeafRefused},
      {"caller-added anchor that is not self-signed", callerAnchor},
  };
  return checks;
}

const ExtraCheck* explainedBy(const ChainCase& c, Divergence divergence) {
  for (const ExtraCheck& check : extraChecks()) {
    if (check.decided(c, divergence)) {
      return &check;
    }
  }
  return nullptr;
}

}  // namespace zy::fuzz
