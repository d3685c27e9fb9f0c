// X509Certificate::validateCertificate: the path from a leaf through the
// caller's intermediates to a trust anchor, checked by OpenSSL's verifier.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <foundation/certificates/security_level.hpp>
#include <new>
#include <optional>
#include <set>

#include "carried_crls.hpp"
#include "certificate_impl.hpp"
#include "chain_status.hpp"
#include "crl_download.hpp"
#include "crl_entries.hpp"
#include "crl_selection.hpp"
#include "http_exchange.hpp"
#include "ocsp_evidence.hpp"
#include "path_rules.hpp"
#include "time_conversion.hpp"
#include "trust_store_impl.hpp"
#include "validated_path_access.hpp"

namespace foundation::certificates {
namespace {

using detail::BorrowedCrlStackPtr;

constexpr unsigned long kCrlFlags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
// A failed validation is tried again without caller-chain certificates of
// its path, at most this many times per call: enough to step past a few
// decoys or a stale cross-certificate, bounded for hostile chain texts.
constexpr int kMaxAlternativePaths = 8;

// What the verify callback may let pass; everything else stops the
// verifier at its first error, so that error decides the status.
struct Tolerance {
  bool expired;
  bool revoked;
};

// A certificate of the path below the anchor, with what OCSP and the
// carried CRLs say of it.
struct PlannedCertificate {
  detail::X509Ptr certificate;
  bool namesResponder = false;
  detail::OcspSettlement settlement;
  detail::CarriedCrlSettlement carried;
};

// Where a validation with evidence beside the CRLs of the trust store and
// the downloads (OCSP, carried CRLs) looks for each certificate's status,
// worked out on the path before the checking run. Without a path (the
// discovery found no anchor) it holds nothing and every certificate needs
// its CRL.
struct RevocationPlan {
  RevocationSource source = RevocationSource::Crl;
  detail::X509Ptr anchor;
  // What the carried CRLs say of the anchor, whose own CRL only
  // RevocationSource::Crl asks for.
  detail::CarriedCrlSettlement anchorCarried;
  std::vector<PlannedCertificate> below;  // leaf first

  const PlannedCertificate* find(X509* certificate) const {
    for (const PlannedCertificate& planned : below) {
      if (X509_cmp(planned.certificate.get(), certificate) == 0) {
        return &planned;
      }
    }
    return nullptr;
  }

  // True when the certificate's status does not hang on a CRL of the trust
  // store or the downloads: the anchor, whose revocation RFC 5280 does not
  // check (with RevocationSource::Crl only when a carried CRL settled it);
  // one that OCSP or a carried CRL settled; and, with
  // RevocationSource::Ocsp, one that names a responder, which OCSP alone
  // decides (see applyPlan() below).
  bool crlNotNeeded(X509* certificate) const {
    if (certificate == nullptr) {
      return false;
    }
    if (anchor && X509_cmp(anchor.get(), certificate) == 0) {
      return source != RevocationSource::Crl || anchorCarried.revoked.has_value();
    }
    const PlannedCertificate* planned = find(certificate);
    return planned != nullptr &&
           (planned->settlement.answer || planned->carried.revoked.has_value() ||
            (source == RevocationSource::Ocsp && planned->namesResponder));
  }
};

// The verifier's errors about a certificate's CRL (as opposed to its
// revocation): these alone may pass for a certificate whose CRL is not needed.
// They are the errors that leave the revocation unknown.
bool isCrlError(int error) {
  return detail::chainStatusForVerifyError(error) == CertificateChainStatus::RevocationUnknown;
}

// What the verify callback of one run reads and records.
struct CallbackState {
  const Tolerance* tolerance;
  // The revocations let pass, with what their CRL entries say, so that the
  // caller can judge them (for example by when they took effect).
  std::vector<detail::RevocationEntry>* revoked;
  // Null when CRLs are the only source.
  const RevocationPlan* plan = nullptr;
};

int verifyCallback(int ok, X509_STORE_CTX* context) {
  if (ok == 1) {
    return 1;
  }
  const auto* state = static_cast<const CallbackState*>(X509_STORE_CTX_get_app_data(context));
  const int error = X509_STORE_CTX_get_error(context);
  if (state == nullptr) {
    return 0;
  }
  if (error == X509_V_ERR_CERT_HAS_EXPIRED && state->tolerance->expired) {
    return 1;
  }
  if (state->plan != nullptr && isCrlError(error) &&
      state->plan->crlNotNeeded(X509_STORE_CTX_get_current_cert(context))) {
    return 1;
  }
  if (error == X509_V_ERR_CERT_REVOKED) {
    // The current CRL is the one that lists the certificate (OpenSSL uses
    // no delta CRLs here). It is recorded also when it stops the verifier,
    // for the findings. No exception may cross OpenSSL's C frames: a
    // revocation that cannot be recorded stops the verifier instead.
    try {
      X509_CRL* crl = X509_STORE_CTX_get0_current_crl(context);
      detail::RevocationEntry entry = detail::readRevocationEntry(
          crl, X509_STORE_CTX_get_current_cert(context), X509_STORE_CTX_get_error_depth(context));
      entry.crl = crl;
      state->revoked->push_back(std::move(entry));
    } catch (...) {
      return 0;
    }
    return state->tolerance->revoked ? 1 : 0;
  }
  return 0;
}

// One run of the verifier.
struct Outcome {
  int error = X509_V_ERR_UNSPECIFIED;
  int errorDepth = 0;
  // The trust store's certificate at the top of the path, when the path
  // reached the trust store.
  std::optional<X509Certificate> anchor;
  // The path as the verifier built it, leaf first, also when it failed
  // (then it may stop short of an anchor). Each entry holds a reference.
  std::vector<detail::X509Ptr> built;
  // Set when the verifier accepted the path and one of the RFC 5280 rules
  // of path_rules.hpp did not; the error is then X509_V_ERR_UNSPECIFIED.
  std::optional<detail::PathRuleFailure> ruleFailure;
  // The revocations the options let pass, in the order the verifier met them.
  std::vector<detail::RevocationEntry> revoked;
  // Replaces the verifier's text when OCSP decided the failure.
  std::string revocationMessage;
};

// One whole validation over one chain: its results and the path it built.
struct Attempt {
  CertificateValidationResults results;
  std::vector<detail::X509Ptr> built;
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

// One call of validateCertificate: the leaf, the options and the trust
// store stay; the caller's chain is what a path is built from.
class PathValidation {
 public:
  PathValidation(const X509Certificate& leaf, const CertificateValidationOptions& options,
                 const TrustStore::Impl& trust)
      : leaf_(leaf),
        leafX509_(certificateImpl(leaf)->x509.get()),
        allowSelfSigned_(options.getAllowSelfSignedCertificate() ==
                         AllowSelfSignedCertificate::Yes),
        trust_(trust),
        store_(trust.x509Store()),
        tolerance_{options.getAllowExpiredCertificate() == AllowExpiredCertificate::Yes,
                   options.getAllowRevokedCertificate() == AllowRevokedCertificate::Yes},
        securityLevel_(static_cast<int>(getPathSecurityLevel(options))) {
    const bool download = options.getDownloadCRL() == DownloadCRL::Yes;
    // Downloaded CRLs are only of use when checked, so downloading checks too.
    if (options.getCheckCRL() == CheckCRL::Yes || download) {
      flags_ |= kCrlFlags;
    }
    // One deadline for every download of the validation, CRLs and OCSP.
    const auto deadline = std::chrono::steady_clock::now() + detail::kRevocationDownloadDeadline;
    if (download) {
      downloads_.emplace(deadline);
    }
    std::shared_ptr<const RevocationEvidence> evidence = getRevocationEvidence(options);
    if ((flags_ & kCrlFlags) != 0 && evidence) {
      source_ = evidence->source;
      if (!evidence->carriedCrls.empty()) {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        carried_.emplace(evidence->carriedCrls, evidence->carriedJudgedAt.value_or(now));
      }
      if (source_ != RevocationSource::Crl) {
        ocsp_.emplace(std::move(evidence), download, deadline);
      }
    }
  }

  // The validation over `chain`; when it fails, the alternative paths that
  // leave out caller-chain certificates of the failed path, depth 1
  // upwards and recursively, until one is valid or kMaxAlternativePaths
  // more validations have run. The first valid answer wins, otherwise the
  // first answer stands.
  CertificateValidationResults validate(const std::vector<X509Certificate>& chain) {
    Attempt first = attempt(chain);
    if (first.results.getCertificateChainStatus() == CertificateChainStatus::Valid) {
      return std::move(first.results);
    }
    std::vector<bool> kept(chain.size(), true);
    std::set<std::vector<bool>> tried{kept};
    int budget = kMaxAlternativePaths;
    if (std::optional<CertificateValidationResults> valid =
            alternative(chain, kept, first.built, tried, budget)) {
      return std::move(*valid);
    }
    return std::move(first.results);
  }

 private:
  std::optional<CertificateValidationResults> alternative(
      const std::vector<X509Certificate>& chain, const std::vector<bool>& kept,
      const std::vector<detail::X509Ptr>& failed, std::set<std::vector<bool>>& tried, int& budget) {
    for (std::size_t depth = 1; depth < failed.size(); ++depth) {
      std::vector<bool> without = kept;
      bool removed = false;
      for (std::size_t i = 0; i < chain.size(); ++i) {
        if (without[i] && certificateImpl(chain[i])->x509.get() == failed[depth].get()) {
          without[i] = false;
          removed = true;
        }
      }
      if (!removed || !tried.insert(without).second) {
        continue;  // not from the caller's chain, or this chain was tried
      }
      if (budget == 0) {
        return std::nullopt;
      }
      --budget;
      std::vector<X509Certificate> subset;
      for (std::size_t i = 0; i < chain.size(); ++i) {
        if (without[i]) {
          subset.push_back(chain[i]);
        }
      }
      Attempt next = attempt(subset);
      if (next.results.getCertificateChainStatus() == CertificateChainStatus::Valid) {
        return std::move(next.results);
      }
      if (std::optional<CertificateValidationResults> valid =
              alternative(chain, without, next.built, tried, budget)) {
        return valid;
      }
    }
    return std::nullopt;
  }

  // One whole validation: the normal run, the partial-chain retry, the
  // RFC 5280 rules, the self-signed leaf rule.
  Attempt attempt(const std::vector<X509Certificate>& chain) {
    // The intermediates are borrowed from `chain`, which outlives the stack.
    detail::BorrowedX509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) {
      throw std::bad_alloc();
    }
    for (const X509Certificate& certificate : chain) {
      if (sk_X509_push(untrusted.get(), certificateImpl(certificate)->x509.get()) <= 0) {
        throw std::bad_alloc();
      }
    }
    RevocationPlan plan;
    const bool planned = ocsp_ || carried_;
    if (downloads_ || planned) {
      // CRLs are fetched and responders asked for the certificates of the
      // path only: the path is built first, without revocation checks,
      // which do not change it.
      const Outcome discovery = verify(untrusted.get(), nullptr, flags_ & ~kCrlFlags, nullptr);
      if (discovery.anchor) {
        std::vector<X509*> path;
        for (const detail::X509Ptr& certificate : discovery.built) {
          path.push_back(certificate.get());
        }
        if (downloads_) {
          downloads_->fetchFor(path);
        }
        if (planned) {
          plan = planFor(path);
        }
      }
    }
    // Every CRL reaches the verifier through this one selection, the trust
    // store's and the downloaded ones together (the X509_STORE looks none
    // up): OpenSSL prefers a valid CRL it is handed over the store's, so an
    // older one handed in (say, an answer replayed to the download) would
    // otherwise hide the newer entries of the store's.
    BorrowedCrlStackPtr crls;
    if ((flags_ & kCrlFlags) != 0) {
      crls = selectCrls();
    }
    Outcome outcome = verify(untrusted.get(), crls.get(), flags_, planned ? &plan : nullptr);
    if (outcome.error == X509_V_OK && planned) {
      applyPlan(plan, outcome);
    }

    if (outcome.error == X509_V_OK) {
      std::vector<X509*> path;
      for (const detail::X509Ptr& certificate : outcome.built) {
        path.push_back(certificate.get());
      }
      outcome.ruleFailure = detail::checkPathRules(path);
      if (outcome.ruleFailure) {
        outcome.error = X509_V_ERR_UNSPECIFIED;
      }
    }

    // A self-signed leaf found in the trust store is its own anchor; it is
    // accepted only when the caller allows self-signed certificates.
    if (outcome.error == X509_V_OK && outcome.anchor && *outcome.anchor == leaf_ &&
        !allowSelfSigned_ && leaf_.isSelfSigned()) {
      return {CertificateValidationResults(
                  CertificateChainStatus::PolicyViolation,
                  X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT),
                  std::move(outcome.anchor)),
              std::move(outcome.built)};
    }
    CertificateValidationResults results =
        resultsOf(outcome, chain, planned ? &plan : nullptr, crls.get());
    return {std::move(results), std::move(outcome.built)};
  }

  // What OCSP and the carried CRLs say of each certificate of `path` (leaf
  // first, anchor last) below the anchor, and the carried CRLs of the anchor
  // where its CRL is asked for.
  RevocationPlan planFor(const std::vector<X509*>& path) {
    RevocationPlan plan;
    plan.source = source_;
    if (path.empty()) {
      return plan;
    }
    plan.anchor = upReferenced(path.back());
    for (std::size_t depth = 0; depth + 1 < path.size(); ++depth) {
      PlannedCertificate planned;
      planned.certificate = upReferenced(path[depth]);
      planned.namesResponder = !detail::httpOcspResponders(path[depth]).empty();
      if (ocsp_) {
        const detail::ResponderStatusCheck check =
            [this, &path, depth](X509* responder, std::int64_t at, std::string& why) {
              return responderIsGood(responder, path, depth + 1, at, why);
            };
        planned.settlement = ocsp_->settle(path[depth], path[depth + 1], check);
      }
      if (carried_) {
        planned.carried = carried_->settle(store_.get(), path, depth, securityLevel_);
      }
      plan.below.push_back(std::move(planned));
    }
    if (carried_ && source_ == RevocationSource::Crl) {
      plan.anchorCarried = carried_->settle(store_.get(), path, path.size() - 1, securityLevel_);
    }
    return plan;
  }

  // A delegated responder without id-pkix-ocsp-nocheck, issued by
  // path[issuerDepth], is checked like any certificate: its path through
  // the issuer to the anchor at `at`, with its own CRL.
  bool responderIsGood(X509* responder, const std::vector<X509*>& path, std::size_t issuerDepth,
                       std::int64_t at, std::string& why) {
    detail::BorrowedX509StackPtr untrusted(sk_X509_new_null());
    if (!untrusted) {
      throw std::bad_alloc();
    }
    for (std::size_t depth = issuerDepth; depth < path.size(); ++depth) {
      if (sk_X509_push(untrusted.get(), path[depth]) <= 0) {
        throw std::bad_alloc();
      }
    }
    if (downloads_) {
      // Not a certificate of the path, but one its issuer vouched for
      // already: the response's signer is checked before this is asked.
      downloads_->fetchFor({responder});
    }
    detail::X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store_.get(), responder, untrusted.get()) != 1) {
      ERR_clear_error();
      throw std::bad_alloc();
    }
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    if (securityLevel_ > 0) {
      X509_VERIFY_PARAM_set_auth_level(param, securityLevel_);
    }
    // The same newest CRL of each issuer as the path's own check uses.
    const BorrowedCrlStackPtr crls = selectCrls();
    X509_STORE_CTX_set0_crls(context.get(), crls.get());
    const bool good = X509_verify_cert(context.get()) == 1;
    if (!good) {
      why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    }
    ERR_clear_error();
    return good;
  }

  // After a run the verifier accepted: OCSP and carried-CRL revocations are
  // recorded (or fail the run when revocations are not let pass), and with
  // RevocationSource::Ocsp a certificate that names a responder and that
  // no response settled leaves its revocation unknown. The first such
  // certificate from the leaf upwards decides.
  void applyPlan(const RevocationPlan& plan, Outcome& outcome) const {
    for (std::size_t depth = 0; depth < outcome.built.size(); ++depth) {
      X509* certificate = outcome.built[depth].get();
      const bool isAnchor = depth + 1 == outcome.built.size();
      const detail::CarriedCrlSettlement* carried = nullptr;
      if (isAnchor && plan.anchor && X509_cmp(plan.anchor.get(), certificate) == 0) {
        carried = &plan.anchorCarried;
      } else if (const PlannedCertificate* found = plan.find(certificate)) {
        carried = &found->carried;
      }
      if (carried != nullptr && carried->revoked.value_or(false)) {
        detail::RevocationEntry entry = carried->entry;
        entry.depth = static_cast<int>(depth);
        entry.kind = RevocationEvidenceOrigin::CarriedCrl;
        entry.thisUpdate = carried->thisUpdate;
        entry.nextUpdate = carried->nextUpdate;
        outcome.revoked.push_back(std::move(entry));
        if (!tolerance_.revoked) {
          outcome.error = X509_V_ERR_CERT_REVOKED;
          outcome.errorDepth = static_cast<int>(depth);
          outcome.revocationMessage =
              std::string(X509_verify_cert_error_string(outcome.error)) + " (a carried CRL)";
          return;
        }
      }
      if (isAnchor) {
        break;
      }
      const PlannedCertificate* planned = plan.find(certificate);
      const bool settled = planned != nullptr && planned->settlement.answer;
      if (settled && planned->settlement.answer->status == detail::OcspCertStatus::Revoked) {
        const detail::OcspAnswer& answer = *planned->settlement.answer;
        detail::RevocationEntry entry;
        entry.depth = static_cast<int>(depth);
        entry.revocationDate = answer.revocationTime;
        entry.reason = answer.reason;
        entry.kind = planned->settlement.kind;
        entry.source = planned->settlement.source;
        entry.thisUpdate = answer.thisUpdate;
        entry.nextUpdate = answer.nextUpdate;
        outcome.revoked.push_back(std::move(entry));
        for (const detail::OcspSettlement::OtherRevocation& other :
             planned->settlement.otherRevocations) {
          detail::RevocationEntry also;
          also.depth = static_cast<int>(depth);
          also.revocationDate = other.answer.revocationTime;
          also.reason = other.answer.reason;
          also.kind = other.kind;
          also.source = other.source;
          also.thisUpdate = other.answer.thisUpdate;
          also.nextUpdate = other.answer.nextUpdate;
          outcome.revoked.push_back(std::move(also));
        }
        if (tolerance_.revoked) {
          continue;
        }
        outcome.error = X509_V_ERR_CERT_REVOKED;
        outcome.errorDepth = static_cast<int>(depth);
        outcome.revocationMessage = std::string(X509_verify_cert_error_string(outcome.error)) +
                                    " (" + planned->settlement.origin + ")";
        return;
      }
      if (!settled && source_ == RevocationSource::Ocsp &&
          (planned != nullptr ? planned->namesResponder
                              : !detail::httpOcspResponders(certificate).empty())) {
        outcome.error = X509_V_ERR_UNABLE_TO_GET_CRL;
        outcome.errorDepth = static_cast<int>(depth);
        outcome.revocationMessage = "no usable OCSP response for \"" + subjectOf(certificate) +
                                    "\"" +
                                    (planned != nullptr && !planned->settlement.failures.empty()
                                         ? ": " + planned->settlement.failures
                                         : std::string());
        return;
      }
    }
  }

  static detail::X509Ptr upReferenced(X509* certificate) {
    if (X509_up_ref(certificate) != 1) {
      throw std::bad_alloc();
    }
    return detail::X509Ptr(certificate);
  }

  static std::string subjectOf(X509* certificate) {
    try {
      return interop::fromX509(certificate).getSubjectName();
    } catch (const X509CertificateException&) {
      return {};
    }
  }

  // The normal run and, when it may help, the partial-chain retry.
  Outcome verify(STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls, unsigned long flags,
                 const RevocationPlan* plan) const {
    Outcome outcome = run(untrusted, crls, flags, plan);
    if (mayEndAtCallerAnchor(outcome.error, trust_)) {
      Outcome partial = run(untrusted, crls, flags | X509_V_FLAG_PARTIAL_CHAIN, plan);
      // Taken only when the path ends at such a caller anchor; a partial
      // path that ends anywhere else keeps the first answer.
      if (partial.anchor && findCertificate(trust_.partialChainAnchors,
                                            certificateImpl(*partial.anchor)->x509.get())) {
        outcome = std::move(partial);
      }
    }
    return outcome;
  }

  Outcome run(STACK_OF(X509) * untrusted, STACK_OF(X509_CRL) * crls, unsigned long flags,
              const RevocationPlan* plan) const {
    detail::X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store_.get(), leafX509_, untrusted) != 1) {
      ERR_clear_error();
      throw std::bad_alloc();
    }
    if (flags != 0) {
      X509_STORE_CTX_set_flags(context.get(), flags);
    }
    if (securityLevel_ > 0) {
      X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context.get()), securityLevel_);
    }
    if (crls != nullptr) {
      X509_STORE_CTX_set0_crls(context.get(), crls);  // borrowed for the context's lifetime
    }
    Outcome outcome;
    // The state outlives the context; the callback reads the tolerance and
    // appends to the outcome's revocations.
    CallbackState state{&tolerance_, &outcome.revoked, plan};
    X509_STORE_CTX_set_verify_cb(context.get(), verifyCallback);
    X509_STORE_CTX_set_app_data(context.get(), &state);

    const int verified = X509_verify_cert(context.get());
    if (verified == 1) {
      outcome.error = X509_V_OK;  // tolerated errors stay recorded in the context
    } else {
      outcome.error = X509_STORE_CTX_get_error(context.get());
      outcome.errorDepth = X509_STORE_CTX_get_error_depth(context.get());
      if (outcome.error == X509_V_OK) {
        outcome.error = X509_V_ERR_UNSPECIFIED;  // a failure never reads as success
      }
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());  // borrowed
    const int length = chain != nullptr ? sk_X509_num(chain) : 0;
    for (int depth = 0; depth < length; ++depth) {
      X509* certificate = sk_X509_value(chain, depth);
      if (X509_up_ref(certificate) != 1) {
        throw std::bad_alloc();
      }
      outcome.built.emplace_back(certificate);  // owns the reference just taken
    }
    if (detail::chainStatusForVerifyError(outcome.error) != CertificateChainStatus::UntrustedRoot &&
        length > 0) {
      if (const X509Certificate* anchor = trust_.find(outcome.built.back().get())) {
        outcome.anchor = *anchor;
      }
    }
    if (outcome.error == X509_V_OK && !outcome.anchor) {
      // Success must end at a certificate of the trust store; anything else
      // is reported as untrusted rather than trusted by accident.
      outcome.error = X509_V_ERR_CERT_UNTRUSTED;
    }
    ERR_clear_error();
    return outcome;
  }

  // The newest CRL of each issuer from the trust store and the downloads.
  BorrowedCrlStackPtr selectCrls() const {
    std::vector<X509_CRL*> candidates;
    for (const std::shared_ptr<X509_CRL>& crl : trust_.crls) {
      candidates.push_back(crl.get());
    }
    if (downloads_) {
      STACK_OF(X509_CRL)* fetched = downloads_->crls();
      for (int i = 0; i < sk_X509_CRL_num(fetched); ++i) {
        candidates.push_back(sk_X509_CRL_value(fetched, i));
      }
    }
    return detail::newestCrlPerIssuer(candidates);
  }

  // The built path as certificates: each one the caller's own value where it
  // is one, a new value sharing the X509 otherwise.
  std::vector<X509Certificate> pathOf(const Outcome& outcome,
                                      const std::vector<X509Certificate>& chain) const {
    std::vector<X509Certificate> path;
    path.reserve(outcome.built.size());
    for (const detail::X509Ptr& certificate : outcome.built) {
      X509* x509 = certificate.get();
      if (x509 == leafX509_) {
        path.push_back(leaf_);
        continue;
      }
      if (&certificate == &outcome.built.back() && outcome.anchor &&
          certificateImpl(*outcome.anchor)->x509.get() == x509) {
        path.push_back(*outcome.anchor);  // found in the trust store already
        continue;
      }
      const X509Certificate* found = nullptr;
      for (const X509Certificate& candidate : chain) {
        if (certificateImpl(candidate)->x509.get() == x509) {
          found = &candidate;
          break;
        }
      }
      if (found == nullptr) {
        found = trust_.find(x509);
      }
      path.push_back(found != nullptr ? *found : interop::fromX509(x509));
    }
    return path;
  }

  // The recorded revocations with their certificates from the accepted
  // path, leaf first: per certificate the earliest entry of each reason
  // (when a certificate was met more than once), so that evidence that
  // disagrees on why cannot hide a reason that voids every signature
  // behind an earlier entry of a milder one.
  static std::vector<ToleratedRevocation> revocationsOf(
      const std::vector<detail::RevocationEntry>& entries,
      const std::vector<X509Certificate>& path) {
    std::vector<ToleratedRevocation> revocations;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      std::vector<ToleratedRevocation> earliest;  // one per reason
      for (const detail::RevocationEntry& entry : entries) {
        if (entry.depth < 0 || static_cast<std::size_t>(entry.depth) != depth) {
          continue;
        }
        ToleratedRevocation revocation{static_cast<int>(depth), path[depth], entry.revocationDate,
                                       entry.invalidityDate, entry.reason};
        const auto effective = revocation.effectiveTime();
        const auto same = std::find_if(
            earliest.begin(), earliest.end(),
            [&](const ToleratedRevocation& kept) { return kept.reason == revocation.reason; });
        // An entry without a readable date counts as the earliest of all.
        if (same == earliest.end()) {
          earliest.push_back(std::move(revocation));
        } else if (!effective || (same->effectiveTime() && *effective < *same->effectiveTime())) {
          *same = std::move(revocation);
        }
      }
      for (ToleratedRevocation& revocation : earliest) {
        revocations.push_back(std::move(revocation));
      }
    }
    return revocations;
  }

  // The CRL of the selection that the verifier judged `certificate` by:
  // its issuer's, signed with `issuer`'s key; null when none is.
  static X509_CRL* crlOf(STACK_OF(X509_CRL) * crls, X509* certificate, X509* issuer) {
    for (int i = 0; crls != nullptr && i < sk_X509_CRL_num(crls); ++i) {
      X509_CRL* crl = sk_X509_CRL_value(crls, i);
      if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) == 0 &&
          X509_CRL_verify(crl, X509_get0_pubkey(issuer)) == 1) {
        ERR_clear_error();
        return crl;
      }
    }
    ERR_clear_error();
    return nullptr;
  }

  // Where the trust store's and the downloaded CRL `crl` came from, with
  // its window.
  void describeCrl(X509_CRL* crl, RevocationFinding& finding) const {
    if (crl == nullptr) {
      return;
    }
    const std::string url = downloads_ ? downloads_->urlOf(crl) : std::string();
    finding.evidence =
        url.empty() ? RevocationEvidenceOrigin::FileCrl : RevocationEvidenceOrigin::DownloadedCrl;
    finding.source = url;
    finding.thisUpdate = detail::asn1TimeSeconds(X509_CRL_get0_lastUpdate(crl));
    if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl)) {
      finding.nextUpdate = detail::asn1TimeSeconds(next);
    }
  }

  // What the revocation check found for each certificate of the built
  // path: see getRevocationFindings.
  std::vector<RevocationFinding> findingsOf(const Outcome& outcome, CertificateChainStatus status,
                                            const RevocationPlan* plan,
                                            STACK_OF(X509_CRL) * crls) const {
    std::vector<RevocationFinding> findings;
    const bool revocationFailure = status == CertificateChainStatus::Revoked ||
                                   status == CertificateChainStatus::RevocationUnknown;
    if ((flags_ & kCrlFlags) == 0 ||
        (status != CertificateChainStatus::Valid && !revocationFailure) || outcome.ruleFailure) {
      return findings;
    }
    const std::size_t size = outcome.built.size();
    const std::size_t stop = revocationFailure && outcome.errorDepth >= 0 &&
                                     static_cast<std::size_t>(outcome.errorDepth) < size
                                 ? static_cast<std::size_t>(outcome.errorDepth)
                                 : size;
    for (std::size_t depth = 0; depth < size; ++depth) {
      X509* certificate = outcome.built[depth].get();
      X509* issuer = depth + 1 < size ? outcome.built[depth + 1].get() : certificate;
      const bool isAnchor = depth + 1 == size && outcome.anchor;
      RevocationFinding finding;
      finding.depth = static_cast<int>(depth);
      finding.subject = subjectOf(certificate);
      finding.issuer = subjectOf(issuer);
      if (depth > stop) {
        findings.push_back(std::move(finding));  // not reached
        continue;
      }
      const detail::RevocationEntry* revoked = nullptr;
      for (const detail::RevocationEntry& entry : outcome.revoked) {
        if (entry.depth == finding.depth && revoked == nullptr) {
          revoked = &entry;
        }
      }
      const PlannedCertificate* planned = plan != nullptr ? plan->find(certificate) : nullptr;
      if (revoked != nullptr) {
        finding.status = RevocationFindingStatus::Revoked;
        finding.revocationTime = revoked->revocationDate;
        finding.invalidityDate = revoked->invalidityDate;
        finding.reason = revoked->reason;
        if (revoked->kind != RevocationEvidenceOrigin::None) {
          finding.evidence = revoked->kind;
          finding.source = revoked->source;
          finding.thisUpdate = revoked->thisUpdate;
          finding.nextUpdate = revoked->nextUpdate;
        } else {
          describeCrl(revoked->crl, finding);
        }
      } else if (depth == stop) {
        finding.status = RevocationFindingStatus::Unknown;
        finding.missing = missingFor(outcome, certificate, depth, planned);
      } else if (isAnchor && source_ != RevocationSource::Crl) {
        finding.evidence = RevocationEvidenceOrigin::NotNeeded;
      } else if (planned != nullptr && planned->settlement.answer) {
        const detail::OcspAnswer& answer = *planned->settlement.answer;
        finding.status = RevocationFindingStatus::Good;
        finding.evidence = planned->settlement.kind;
        finding.source = planned->settlement.source;
        finding.thisUpdate = answer.thisUpdate;
        finding.nextUpdate = answer.nextUpdate;
      } else if (const detail::CarriedCrlSettlement* carried =
                     planned != nullptr            ? &planned->carried
                     : isAnchor && plan != nullptr ? &plan->anchorCarried
                                                   : nullptr;
                 carried != nullptr && carried->revoked.has_value()) {
        finding.status = RevocationFindingStatus::Good;
        finding.evidence = RevocationEvidenceOrigin::CarriedCrl;
        finding.thisUpdate = carried->thisUpdate;
        finding.nextUpdate = carried->nextUpdate;
      } else {
        finding.status = RevocationFindingStatus::Good;
        describeCrl(crlOf(crls, certificate, issuer), finding);
      }
      findings.push_back(std::move(finding));
    }
    return findings;
  }

  // What is missing for the certificate at `depth`, whose revocation is
  // unknown, naming it, then why each piece of evidence at hand fell short.
  std::string missingFor(const Outcome& outcome, X509* certificate, std::size_t depth,
                         const PlannedCertificate* planned) const {
    const std::string named =
        "\"" + subjectOf(certificate) + "\" (depth " + std::to_string(depth) + ")";
    std::string missing;
    if (!outcome.revocationMessage.empty()) {
      missing = "no usable OCSP response for " + named;
    } else if (outcome.error == X509_V_ERR_UNABLE_TO_GET_CRL) {
      missing = "no CRL from the issuer of " + named;
    } else {
      missing = "no usable CRL from the issuer of " + named + ": " +
                X509_verify_cert_error_string(outcome.error);
    }
    const auto add = [&missing](const std::string& more) {
      if (!more.empty()) {
        missing += "; " + more;
      }
    };
    if (downloads_) {
      add(downloads_->failuresOf(certificate));
    }
    if (planned != nullptr) {
      add(planned->settlement.failures);
      if (carried_) {
        add(planned->carried.failure);
      }
    }
    return missing;
  }

  // The results of `outcome`, whose anchor moves into them.
  CertificateValidationResults resultsOf(Outcome& outcome,
                                         const std::vector<X509Certificate>& chain,
                                         const RevocationPlan* plan,
                                         STACK_OF(X509_CRL) * crls) const {
    if (outcome.ruleFailure) {
      // The anchor stays reported as the root.
      CertificateValidationResults results(CertificateChainStatus::PolicyViolation,
                                           "RFC 5280 rule failed at depth " +
                                               std::to_string(outcome.ruleFailure->depth) + ": " +
                                               outcome.ruleFailure->rule,
                                           std::move(outcome.anchor));
      detail::ValidatedPathAccess::setErrorDepth(results,
                                                 static_cast<int>(outcome.ruleFailure->depth));
      return results;
    }
    const CertificateChainStatus status = detail::chainStatusForVerifyError(outcome.error);
    std::string message = outcome.revocationMessage.empty()
                              ? std::string(X509_verify_cert_error_string(outcome.error))
                              : outcome.revocationMessage;
    // A missing CRL says which of the certificate's points could not deliver.
    if (status == CertificateChainStatus::RevocationUnknown && downloads_ &&
        outcome.errorDepth >= 0 &&
        static_cast<std::size_t>(outcome.errorDepth) < outcome.built.size()) {
      const std::string failures =
          downloads_->failuresOf(outcome.built[static_cast<std::size_t>(outcome.errorDepth)].get());
      if (!failures.empty()) {
        message += "; " + failures;
      }
    }
    // And why OCSP did not settle it either.
    if (status == CertificateChainStatus::RevocationUnknown && outcome.revocationMessage.empty() &&
        plan != nullptr && outcome.errorDepth >= 0 &&
        static_cast<std::size_t>(outcome.errorDepth) < outcome.built.size()) {
      const PlannedCertificate* planned =
          plan->find(outcome.built[static_cast<std::size_t>(outcome.errorDepth)].get());
      if (planned != nullptr && !planned->settlement.failures.empty()) {
        message += "; " + planned->settlement.failures;
      }
      if (planned != nullptr && carried_ && !planned->carried.failure.empty()) {
        message += "; " + planned->carried.failure;
      }
    }
    std::vector<X509Certificate> path;
    std::vector<ToleratedRevocation> revocations;
    if (status == CertificateChainStatus::Valid) {
      path = pathOf(outcome, chain);
      revocations = revocationsOf(outcome.revoked, path);
    }
    std::vector<RevocationFinding> findings = findingsOf(outcome, status, plan, crls);
    CertificateValidationResults results(status, std::move(message), std::move(outcome.anchor));
    detail::ValidatedPathAccess::setPath(results, std::move(path));
    detail::ValidatedPathAccess::setRevocations(results, std::move(revocations),
                                                std::move(findings));
    detail::ValidatedPathAccess::setErrorDepth(results, outcome.errorDepth);
    return results;
  }

  const X509Certificate& leaf_;
  X509* leafX509_;
  bool allowSelfSigned_;
  const TrustStore::Impl& trust_;
  std::shared_ptr<X509_STORE> store_;
  Tolerance tolerance_;
  int securityLevel_;
  unsigned long flags_ = 0;
  std::optional<detail::CrlDownloads> downloads_;
  RevocationSource source_ = RevocationSource::Crl;
  std::optional<detail::OcspEvidence> ocsp_;
  std::optional<detail::CarriedCrls> carried_;
};

}  // namespace

CertificateValidationResults X509Certificate::validateCertificate(
    const X509CertificateChain& chain, const CertificateValidationOptions& options,
    const TrustStore& trustStore) const {
  detail::requireImpl(*this, "validate the chain");
  std::vector<X509Certificate> intermediates;
  intermediates.reserve(chain.size());
  for (const X509Certificate& certificate : chain) {
    detail::requireImpl(certificate, "validate a chain holding a certificate");
    intermediates.push_back(certificate);
  }
  PathValidation validation(*this, options, trustStoreContent(trustStore));
  return validation.validate(intermediates);
}

}  // namespace foundation::certificates
