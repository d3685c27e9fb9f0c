// The reference the certificate fuzz target compares the certificate service
// with: plain OpenSSL X509_verify_cert over objects of its own (decoded
// again from DER, never shared with the service), at the current time, with
// only what the validation options themselves ask for: the CRL flags and a
// verify callback that lets an expired or a revoked certificate pass when
// they are allowed.
#pragma once

#include <foundation/openssl/unique_ptr.hpp>
#include <string>
#include <vector>

#include "pem_material.hpp"

namespace zy::fuzz {

namespace ossl = foundation::openssl;

// A trust store for the reference: the certificates and CRLs of one material
// file, in file order.
struct ReferenceStore {
  ossl::UniquePtr<X509_STORE> store;
  std::vector<ossl::UniquePtr<X509>> certificates;
};

// A new X509_STORE with the "CERTIFICATE" and "X509 CRL" blocks of a
// material file. Aborts on anything else: the material is ours.
ReferenceStore referenceStore(const std::vector<PemBlock>& blocks);

struct ReferenceOptions {
  bool allowExpired = false;
  bool allowRevoked = false;
  bool checkCrl = false;
  unsigned long extraFlags = 0;  // e.g. X509_V_FLAG_PARTIAL_CHAIN
};

struct ReferenceOutcome {
  bool valid = false;  // X509_verify_cert returned 1
  int error = 0;       // X509_STORE_CTX_get_error: the first error not let pass
  int errorDepth = -1;
  ossl::OwnedX509Stack chain;  // the path OpenSSL built, leaf first (may be partial)

  // The top of the path, borrowed from `chain`; null without one.
  X509* top() const;
  std::string describe() const;
};

ReferenceOutcome referenceVerify(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                                 const ReferenceOptions& options);

}  // namespace zy::fuzz
