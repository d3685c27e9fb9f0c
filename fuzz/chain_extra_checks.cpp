#include "chain_extra_checks.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/certificates/validated_path.hpp>
#include <string>

#include "crl_selection.hpp"
#include "path_rules.hpp"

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

std::vector<X509*> pathOf(STACK_OF(X509) * chain) {
  std::vector<X509*> path;
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    path.push_back(sk_X509_value(chain, i));
  }
  return path;
}

// The RFC 5280 rules of platform/certificates/src/path_rules.hpp: OpenSSL
// accepts the path, the service refuses it as PolicyViolation, and the
// rules, run on the path OpenSSL built, fail as the service's text says.
bool pathRuleRefused(const ChainCase& c, Divergence divergence) {
  if (divergence != Divergence::Verdict || !c.reference->valid ||
      c.ours->getCertificateChainStatus() != certs::CertificateChainStatus::PolicyViolation) {
    return false;
  }
  const auto failure =
      foundation::certificates::detail::checkPathRules(pathOf(c.reference->chain.get()));
  return failure && c.ours->getMessage() == "RFC 5280 rule failed at depth " +
                                                std::to_string(failure->depth) + ": " +
                                                failure->rule;
}

// Alternative paths: the service answers Valid after leaving out caller-chain
// certificates of a failed path (a path OpenSSL refused, or one the RFC 5280
// rules refused). Plain OpenSSL, given only the caller's certificates on the
// service's path, accepts that path with the same anchor, the rules accept
// it, and something of the caller's chain was left out.
// Both a verdict and an anchor may differ from plain OpenSSL's.
bool alternativePath(const ChainCase& c, Divergence) {
  if (!isValid(*c.ours)) {
    return false;
  }
  const bool referenceRefused =
      !c.reference->valid ||
      foundation::certificates::detail::checkPathRules(pathOf(c.reference->chain.get()))
          .has_value();
  if (!referenceRefused) {
    return false;
  }
  const std::vector<certs::X509Certificate> path = certs::getValidatedPath(*c.ours);
  ossl::BorrowedX509Stack subset(sk_X509_new_null());
  for (int i = 0; subset && i < sk_X509_num(c.untrusted); ++i) {
    X509* candidate = sk_X509_value(c.untrusted, i);
    for (std::size_t depth = 1; depth < path.size(); ++depth) {
      if (sameCertificate(candidate, certs::interop::borrowX509(path[depth]))) {
        sk_X509_push(subset.get(), candidate);
        break;
      }
    }
  }
  if (!subset || sk_X509_num(subset.get()) >= sk_X509_num(c.untrusted)) {
    return false;
  }
  for (const unsigned long extra : {0UL, static_cast<unsigned long>(X509_V_FLAG_PARTIAL_CHAIN)}) {
    ReferenceOptions options = c.options;
    options.extraFlags |= extra;
    const ReferenceOutcome retried =
        referenceVerify(c.store->store.get(), c.leaf, subset.get(), options);
    if (retried.valid && sameCertificate(retried.top(), c.ourRoot) &&
        (extra == 0 || !selfSigned(retried.top())) &&
        !foundation::certificates::detail::checkPathRules(pathOf(retried.chain.get()))) {
      return true;
    }
  }
  return false;
}

// CRLs without a cRLNumber are not used: with CRL checks, OpenSSL accepts
// the path through such a CRL, the service finds the CRL missing.
bool crlWithoutNumberUnused(const ChainCase& c, Divergence divergence) {
  if (divergence != Divergence::Verdict || !c.options.checkCrl || !c.reference->valid ||
      c.ours->getCertificateChainStatus() != certs::CertificateChainStatus::RevocationUnknown ||
      c.ours->getMessage() != "unable to get certificate CRL") {
    return false;
  }
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(c.store->store.get());  // borrowed
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_CRL* crl = X509_OBJECT_get0_X509_CRL(sk_X509_OBJECT_value(objects, i));
    if (crl != nullptr && X509_CRL_get_ext_by_NID(crl, NID_crl_number, -1) < 0) {
      return true;
    }
  }
  return false;
}

// Of one issuer's CRLs only the newest (highest cRLNumber, then latest
// thisUpdate) is used, from every source (crl_selection.hpp); OpenSSL takes
// the current one with the latest thisUpdate, and an older one when the
// newest has expired. Decided when the store holds CRLs the selection
// leaves out and OpenSSL, given only the selected ones, agrees.
bool newestCrlOfTheIssuer(const ChainCase& c, Divergence divergence) {
  if (!c.options.checkCrl) {
    return false;
  }
  std::vector<X509_CRL*> crls;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(c.store->store.get());  // borrowed
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(sk_X509_OBJECT_value(objects, i))) {
      crls.push_back(crl);
    }
  }
  const foundation::openssl::BorrowedCrlStack newest =
      foundation::certificates::detail::newestCrlPerIssuer(crls);
  if (static_cast<std::size_t>(sk_X509_CRL_num(newest.get())) == crls.size()) {
    return false;
  }
  const foundation::openssl::UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store) {
    return false;
  }
  for (const auto& certificate : c.store->certificates) {
    X509_STORE_add_cert(store.get(), certificate.get());
  }
  for (int i = 0; i < sk_X509_CRL_num(newest.get()); ++i) {
    X509_STORE_add_crl(store.get(), sk_X509_CRL_value(newest.get(), i));
  }
  const ReferenceOutcome retried = referenceVerify(store.get(), c.leaf, c.untrusted, c.options);
  if (divergence == Divergence::Verdict) {
    return retried.valid == isValid(*c.ours);
  }
  return retried.valid && sameCertificate(c.ourRoot, retried.top());
}

}  // namespace

const std::vector<ExtraCheck>& extraChecks() {
  static const std::vector<ExtraCheck> checks = {
      {"self-signed leaf refused", selfSignedLeafRefused},
      {"caller-added anchor that is not self-signed", callerAnchor},
      {"RFC 5280 path rule", pathRuleRefused},
      {"alternative path without caller certificates of a failed one", alternativePath},
      {"CRL without cRLNumber not used", crlWithoutNumberUnused},
      {"only the newest CRL of each issuer used", newestCrlOfTheIssuer},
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
