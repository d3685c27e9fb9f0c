/*
 * Loads PEM blocks into an OpenSSL trust store and runs X509_verify_cert against it, to give a
 * verdict that another verifier can be compared with. The options reach OpenSSL in two ways: as
 * context flags, and through the callback, which decides which errors may pass. Setup failures go
 * to violated(), while a rejected certificate is an ordinary outcome.
 */
#include "reference_chain_verifier.hpp"

#include <openssl/err.h>

#include "fuzz_material.hpp"

namespace zy::fuzz {
namespace {

// OpenSSL calls this for each error it meets; returning 1 lets path checking go on, so an expired
// and revoked certificate needs both allowances.
int referenceCallback(int ok, X509_STORE_CTX* context) {
  if (ok == 1) {
    return 1;
  }
  const auto* options = static_cast<const ReferenceOptions*>(X509_STORE_CTX_get_app_data(context));
  const int error = X509_STORE_CTX_get_error(context);
  if (error == X509_V_ERR_CERT_HAS_EXPIRED) {
    return options->allowExpired ? 1 : 0;
  }
  if (error == X509_V_ERR_CERT_REVOKED) {
    return options->allowRevoked ? 1 : 0;
  }
  return 0;
}

}  // namespace

ReferenceStore referenceStore(const std::vector<PemBlock>& blocks) {
  ReferenceStore out;
  out.store.reset(X509_STORE_new());
  if (!out.store) {
    violated("cannot make a reference store");
  }
  for (const PemBlock& block : blocks) {
    // d2i functions advance the pointer they are given, so they get a copy.
    const unsigned char* cursor = block.der.data();
    const auto length = static_cast<long>(block.der.size());
    if (block.name == "CERTIFICATE") {
      ossl::UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, length));
      if (!x509 || X509_STORE_add_cert(out.store.get(), x509.get()) != 1) {
        violated("material certificate does not load");
      }
      // The store took its own reference, so both owners release the certificate independently.
      out.certificates.push_back(std::move(x509));
    } else if (block.name == "X509 CRL") {
      const ossl::UniquePtr<X509_CRL> crl(d2i_X509_CRL(nullptr, &cursor, length));
      if (!crl || X509_STORE_add_crl(out.store.get(), crl.get()) != 1) {
        violated("material CRL does not load");
      }
    } else {
      violated("unexpected block in a material store: " + block.name);
    }
  }
  return out;
}

X509* ReferenceOutcome::top() const {
  const int length = chain ? sk_X509_num(chain.get()) : 0;
  // The path is leaf first: with three certificates the top is index 2.
  return length > 0 ? sk_X509_value(chain.get(), length - 1) : nullptr;
}

std::string ReferenceOutcome::describe() const {
  // Tested first because error can stay nonzero after the callback lets an error pass.
  if (valid) {
    return "valid, path of " + std::to_string(chain ? sk_X509_num(chain.get()) : 0);
  }
  return "error " + std::to_string(error) + " (" + X509_verify_cert_error_string(error) +
         ") at depth " + std::to_string(errorDepth);
}

ReferenceOutcome referenceVerify(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted,
                                 const ReferenceOptions& options) {
  const ossl::UniquePtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, leaf, untrusted) != 1) {
    violated("cannot start the reference verifier");
  }
  unsigned long flags = options.extraFlags;
  if (options.checkCrl) {
    // CRL_CHECK alone covers only the leaf; CRL_CHECK_ALL extends it to the whole path.
    flags |= X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  }
  if (flags != 0) {
    X509_STORE_CTX_set_flags(context.get(), flags);
  }
  X509_STORE_CTX_set_verify_cb(context.get(), referenceCallback);
  // Only the pointer is stored, so options must outlive the X509_verify_cert call.
  X509_STORE_CTX_set_app_data(context.get(), const_cast<ReferenceOptions*>(&options));
  ReferenceOutcome outcome;
  outcome.valid = X509_verify_cert(context.get()) == 1;
  outcome.error = X509_STORE_CTX_get_error(context.get());
  outcome.errorDepth = X509_STORE_CTX_get_error_depth(context.get());
  // get1 returns a referenced copy, which outlives the context.
  outcome.chain.reset(X509_STORE_CTX_get1_chain(context.get()));
  ERR_clear_error();
  return outcome;
}

}  // namespace zy::fuzz
