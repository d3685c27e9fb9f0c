/*
 * Parses the DER CRLs it is handed and judges single certificates of a path against them at one
 * fixed time. The constructor parses the CRLs and picks the newest per issuer; settle() then runs
 * OpenSSL's verifier on one certificate with that selection. The verify callback hands a
 * revocation back through a CarriedRun on settle()'s stack, reached through the context's app
 * data. settle() changes no member, so one object can answer for each certificate of a path in
 * turn.
 */
#include "carried_crls.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <new>

#include "crl_selection.hpp"
#include "time_conversion.hpp"

namespace foundation::certificates::detail {
namespace {

// What the verify callback of one carried-CRL run records.
struct CarriedRun {
  std::optional<RevocationEntry> entry;
  X509_CRL* crl = nullptr;  // the CRL that lists the certificate, borrowed
};

// Only the revocation of the certificate asked about (depth 0) is wanted
// from this run: the path's own validity is the main validation's to
// judge, so certificate times are let pass; any other error stops it.
int carriedCallback(int ok, X509_STORE_CTX* context) {
  if (ok == 1) {
    return 1;
  }
  auto* run = static_cast<CarriedRun*>(X509_STORE_CTX_get_app_data(context));
  const int error = X509_STORE_CTX_get_error(context);
  if (run == nullptr) {
    return 0;
  }
  if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) {
    return 1;
  }
  if (error == X509_V_ERR_CERT_REVOKED && X509_STORE_CTX_get_error_depth(context) == 0) {
    run->crl = X509_STORE_CTX_get0_current_crl(context);
    run->entry = readRevocationEntry(run->crl, X509_STORE_CTX_get_current_cert(context), 0);
    // Letting the revocation pass makes the run succeed, so settle() tells a revoked certificate
    // by run.entry and not by the verifier's result.
    return 1;
  }
  return 0;
}

}  // namespace

CarriedCrls::CarriedCrls(const std::vector<std::vector<unsigned char>>& der, std::int64_t at)
    : at_(at) {
  for (std::size_t i = 0; i < der.size(); ++i) {
    const unsigned char* cursor = der[i].data();
    X509CrlPtr crl(der[i].empty()
                       ? nullptr
                       : d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der[i].size())));
    // d2i_X509_CRL moves the cursor past what it read, so a CRL followed by extra bytes counts as
    // unreadable too.
    if (!crl || cursor != der[i].data() + der[i].size()) {
      // Positions count from 1: if the first and third of three fail, the text is "1, 3".
      unreadable_ += (unreadable_.empty() ? "" : ", ") + std::to_string(i + 1);
      continue;
    }
    parsed_.push_back(std::move(crl));
  }
  ERR_clear_error();
  std::vector<X509_CRL*> candidates;
  for (const X509CrlPtr& crl : parsed_) {
    candidates.push_back(crl.get());
  }
  selected_ = newestCrlPerIssuer(candidates);
}

CarriedCrlSettlement CarriedCrls::settle(X509_STORE* store, const std::vector<X509*>& path,
                                         std::size_t depth, int securityLevel) const {
  CarriedCrlSettlement settled;
  const std::string unreadable =
      unreadable_.empty() ? std::string() : " (carried CRL(s) " + unreadable_ + " do not parse)";
  // A depth beyond the path gets the same answer as an empty selection.
  if (depth >= path.size() || sk_X509_CRL_num(selected_.get()) == 0) {
    settled.failure = "no carried CRL" + unreadable;
    return settled;
  }
  X509* certificate = path[depth];
  // The last certificate of the path has none above it and is taken as its own issuer.
  X509* issuer = depth + 1 < path.size() ? path[depth + 1] : path[depth];
  BorrowedX509StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) {
    throw std::bad_alloc();
  }
  // For leaf, CA, root: depth 0 pushes CA and root, depth 2 pushes nothing.
  for (std::size_t above = depth + 1; above < path.size(); ++above) {
    if (sk_X509_push(untrusted.get(), path[above]) <= 0) {
      throw std::bad_alloc();
    }
  }
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, certificate, untrusted.get()) != 1) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  // Without X509_V_FLAG_CRL_CHECK_ALL only the certificate at depth 0 needs a CRL, which matches
  // the depth the callback accepts.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at_));
  if (securityLevel > 0) {
    X509_VERIFY_PARAM_set_auth_level(param, securityLevel);
  }
  X509_STORE_CTX_set0_crls(context.get(), selected_.get());  // borrowed for the context's life
  CarriedRun run;
  X509_STORE_CTX_set_verify_cb(context.get(), carriedCallback);
  X509_STORE_CTX_set_app_data(context.get(), &run);
  const bool verified = X509_verify_cert(context.get()) == 1;
  const int error = X509_STORE_CTX_get_error(context.get());
  ERR_clear_error();
  // revoked stays unset here, which callers read as not settled, as opposed to false for not
  // revoked.
  if (!verified) {
    settled.failure = std::string("the carried CRLs do not settle it at ") + utcText(at_) + ": " +
                      X509_verify_cert_error_string(error) + unreadable;
    return settled;
  }
  // The deciding CRL: the one that lists it, else the issuer's of the
  // selection whose signature the issuer's key verifies (what OpenSSL
  // just accepted).
  X509_CRL* deciding = run.crl;
  for (int i = 0; deciding == nullptr && i < sk_X509_CRL_num(selected_.get()); ++i) {
    X509_CRL* crl = sk_X509_CRL_value(selected_.get(), i);
    // A matching name is not enough, since different keys can issue under the same name.
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) == 0 &&
        X509_CRL_verify(crl, X509_get0_pubkey(issuer)) == 1) {
      deciding = crl;
    }
  }
  ERR_clear_error();
  settled.revoked = run.entry.has_value();
  if (run.entry) {
    settled.entry = *run.entry;
  }
  if (deciding != nullptr) {
    settled.thisUpdate = asn1TimeSeconds(X509_CRL_get0_lastUpdate(deciding)).value_or(0);
    // nextUpdate is optional in a CRL; without it the field stays empty.
    if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(deciding)) {
      settled.nextUpdate = asn1TimeSeconds(next);
    }
  }
  return settled;
}

}  // namespace foundation::certificates::detail
