/*
 * Turns the bytes of an OCSP response into a verdict on one certificate, in two stages. Decoding
 * reduces the bytes to a basic response or a failure text and looks at no certificate. Judging
 * then checks in order that the response names the certificate, that its nonce does not contradict
 * the request, that its signer may speak for the issuer and that the signature verifies; only
 * after that are times and status read. The subject object carries the CertIDs computed so far
 * from one judgement to the next. Refusals come back as text in the judgement, not as exceptions.
 */
#include "ocsp_response_check.hpp"

#include <foundation/certificates/ocsp.hpp>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <new>

#include "openssl_ptr.hpp"
#include "time_conversion.hpp"

namespace foundation::certificates::detail {
namespace {

// Empties the thread's OpenSSL error queue, since the failed call that led here may have left
// entries that a later, unrelated error report would pick up. The final false keeps these refusals
// apart from responses that merely answer for other certificates.
OcspJudgement refused(std::string why) {
  ERR_clear_error();
  return {std::nullopt, std::move(why), false};
}

// True when `signer` is a responder that `issuer` authorised: issued and
// signed by it, with id-kp-OCSPSigning in an extKeyUsage (RFC 6960 4.2.2.2).
bool isAuthorisedResponder(X509* signer, X509* issuer, std::string& why) {
  EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
  // X509_check_issued compares names and extensions but does not verify the signature, so
  // X509_verify has to follow it. The key is borrowed from `issuer` and is not freed here.
  if (X509_check_issued(issuer, signer) != X509_V_OK || issuerKey == nullptr ||
      X509_verify(signer, issuerKey) != 1) {
    why = "signed by a responder the certificate's issuer did not issue";
    return false;
  }
  // The flag must be tested first: for a certificate without extKeyUsage,
  // X509_get_extended_key_usage returns all bits set, and the XKU_OCSP_SIGN test alone would pass.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) == 0) {
    why = "signed by a responder without id-kp-OCSPSigning";
    return false;
  }
  return true;
}

// Both ends are inclusive, and a date that does not convert makes the result false rather than
// leaving that side open. No clock skew is added here, unlike for the response's own window.
bool validAt(X509* certificate, std::int64_t at) {
  const auto notBefore = asn1TimeSeconds(X509_get0_notBefore(certificate));
  const auto notAfter = asn1TimeSeconds(X509_get0_notAfter(certificate));
  return notBefore && notAfter && at >= *notBefore && at <= *notAfter;
}

// The single responses of `basic` for the subject's certificate: their
// CertID names the same issuer name hash, issuer key hash and serial, under
// the hash algorithm the response used.
bool matches(OCSP_SINGLERESP* single, OcspSubject& subject) {
  const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(single);
  ASN1_OBJECT* digestObject = nullptr;
  if (id == nullptr || OCSP_id_get0_info(nullptr, &digestObject, nullptr, nullptr,
                                         const_cast<OCSP_CERTID*>(id)) != 1) {
    return false;
  }
  // The hash is the response's choice, so the subject's CertID has to be made with the same one
  // before the two can be compared. A hash that OpenSSL cannot resolve counts as no match.
  const EVP_MD* digest = EVP_get_digestbyobj(digestObject);
  if (digest == nullptr) {
    return false;
  }
  return OCSP_id_cmp(subject.certIdUnder(digest), id) == 0;
}

std::string windowText(std::int64_t thisUpdate, const std::optional<std::int64_t>& nextUpdate) {
  return "thisUpdate " + utcText(thisUpdate) +
         (nextUpdate ? ", nextUpdate " + utcText(*nextUpdate) : std::string(", no nextUpdate"));
}

}  // namespace

}  // namespace foundation::certificates::detail

namespace foundation::certificates {

// Looks at the encoding only: a response with an error status such as tryLater still passes, and
// no signature is checked.
bool isOcspResponse(const std::vector<unsigned char>& der) noexcept {
  if (der.empty() || der.size() > detail::kMaxOcspResponseBytes) {
    return false;
  }
  const unsigned char* cursor = der.data();
  const detail::OcspResponsePtr response(
      d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i moves the cursor past what it consumed, so a cursor short of the end reveals trailing
  // bytes.
  return response && cursor == der.data() + der.size();
}

}  // namespace foundation::certificates

namespace foundation::certificates::detail {

OcspSubject::OcspSubject(X509* certificate, X509* issuer)
    : certificate_(certificate), issuer_(issuer) {}

// The returned CertID stays owned by the cache. It remains valid when later digests are added,
// because a growing vector moves the smart pointers and not the objects they own.
OCSP_CERTID* OcspSubject::certIdUnder(const EVP_MD* digest) {
  for (const auto& [known, id] : certIds_) {
    if (known == digest) {
      return id.get();
    }
  }
  OcspCertIdPtr id(OCSP_cert_to_id(digest, certificate_, issuer_));
  if (!id) {
    throw std::bad_alloc();
  }
  certIds_.emplace_back(digest, std::move(id));
  return certIds_.back().second.get();
}

DecodedOcspResponse decodeOcspResponse(const unsigned char* der, std::size_t size) {
  DecodedOcspResponse decoded;
  if (der == nullptr || size == 0 || size > kMaxOcspResponseBytes) {
    decoded.failure =
        "not an OCSP response of at most " + std::to_string(kMaxOcspResponseBytes) + " bytes";
    ERR_clear_error();
    return decoded;
  }
  const unsigned char* cursor = der;
  const OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(size)));
  if (!response || cursor != der + size) {
    decoded.failure = "not a DER OCSP response";
    ERR_clear_error();
    return decoded;
  }
  // The status comes before the basic response because an error answer, such as tryLater, carries
  // no response bytes to extract.
  const int responseStatus = OCSP_response_status(response.get());
  if (responseStatus != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    decoded.failure =
        std::string("the responder answered ") + OCSP_response_status_str(responseStatus);
    ERR_clear_error();
    return decoded;
  }
  // get1 hands over an object of its own, so `basic` outlives `response`, which is freed on
  // return.
  decoded.basic.reset(OCSP_response_get1_basic(response.get()));
  if (!decoded.basic) {
    decoded.failure = "not a basic OCSP response";
  }
  ERR_clear_error();
  return decoded;
}

OcspJudgement judgeOcspResponse(const unsigned char* der, std::size_t size, X509* certificate,
                                X509* issuer, std::int64_t at,
                                const ResponderStatusCheck& checkResponder, OCSP_REQUEST* request) {
  OcspSubject subject(certificate, issuer);
  return judgeOcspResponse(decodeOcspResponse(der, size), subject, at, checkResponder, request);
}

OcspJudgement judgeOcspResponse(const DecodedOcspResponse& decoded, OcspSubject& subject,
                                std::int64_t at, const ResponderStatusCheck& checkResponder,
                                OCSP_REQUEST* request) {
  if (!decoded.basic) {
    return refused(decoded.failure);
  }
  X509* const issuer = subject.issuer();
  OCSP_BASICRESP* const basic = decoded.basic.get();
  // This pass runs before the nonce and signature checks so that a response for other certificates
  // is reported as such, and no signature work is spent on it.
  bool forThisCertificate = false;
  for (int i = 0; i < OCSP_resp_count(basic) && !forThisCertificate; ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    forThisCertificate = single != nullptr && matches(single, subject);
  }
  if (!forThisCertificate) {
    ERR_clear_error();
    return {std::nullopt, "it answers for another certificate", true};
  }
  // Only 0 means that both sides carry a nonce and the two differ. A response without the
  // requested nonce gives -1 and goes on, since responses produced in advance cannot echo one.
  if (request != nullptr && OCSP_check_nonce(request, basic) == 0) {
    return refused("the response's nonce is not the request's");
  }

  // The signer: the issuer itself, or a responder certificate the response
  // carries; OpenSSL finds it by the responder ID.
  BorrowedX509StackPtr issuerOnly(sk_X509_new_null());
  if (!issuerOnly || sk_X509_push(issuerOnly.get(), issuer) <= 0) {
    throw std::bad_alloc();
  }
  X509* signer = nullptr;  // borrowed from the response or `issuerOnly`
  if (OCSP_resp_get0_signer(basic, &signer, issuerOnly.get()) != 1 || signer == nullptr) {
    return refused("signed by a responder that is neither the issuer nor a certificate it carries");
  }
  const bool delegated = X509_cmp(signer, issuer) != 0;
  if (delegated) {
    std::string why;
    if (!isAuthorisedResponder(signer, issuer, why)) {
      return refused(why);
    }
    if (!validAt(signer, at)) {
      return refused("signed by a responder certificate not valid at the time judged");
    }
  }
  // The signature with the key of that one certificate, and nothing else.
  BorrowedX509StackPtr signerOnly(sk_X509_new_null());
  if (!signerOnly || sk_X509_push(signerOnly.get(), signer) <= 0) {
    throw std::bad_alloc();
  }
  // OCSP_NOINTERN keeps OpenSSL from looking for the signer among the certificates in the
  // response, and OCSP_NOVERIFY skips building a chain for it. The signer's authority therefore
  // rests on the checks above.
  if (OCSP_basic_verify(basic, signerOnly.get(), nullptr, OCSP_NOINTERN | OCSP_NOVERIFY) != 1) {
    return refused("its signature does not verify");
  }
  // Runs after the signature check, so the callback is not asked about the signer of a response
  // that fails to verify. An empty callback counts as a refusal.
  if (delegated && X509_get_ext_by_NID(signer, NID_id_pkix_OCSP_noCheck, -1) < 0) {
    std::string why;
    if (!checkResponder || !checkResponder(signer, at, why)) {
      return refused("its responder's own status is not established: " + why);
    }
  }

  std::optional<OcspAnswer> found;
  std::string failure;
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    if (single == nullptr || !matches(single, subject)) {
      continue;
    }
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpdate, &nextUpdate);
    OcspAnswer answer;
    const auto from = asn1TimeSeconds(thisUpdate);
    answer.nextUpdate = asn1TimeSeconds(nextUpdate);
    // A missing nextUpdate is allowed, but one that is present and unreadable is not: taking it as
    // missing would change the window without notice.
    if (!from || (nextUpdate != nullptr && !answer.nextUpdate)) {
      failure = "its times do not parse";
      continue;
    }
    answer.thisUpdate = *from;
    // Without nextUpdate the window shrinks to the instant thisUpdate. With thisUpdate 1000 and
    // the skew of 300 seconds, `at` may lie from 700 to 1300; a nextUpdate of 5000 extends that to
    // 5300.
    const std::int64_t until = answer.nextUpdate ? *answer.nextUpdate : *from;
    if (until < *from || at < *from - kOcspSkewSeconds || at > until + kOcspSkewSeconds) {
      failure = "it is not current at " + utcText(at) + " (" +
                windowText(answer.thisUpdate, answer.nextUpdate) + ")";
      continue;
    }
    if (status == V_OCSP_CERTSTATUS_GOOD) {
      answer.status = OcspCertStatus::Good;
    } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
      answer.status = OcspCertStatus::Revoked;
      answer.revocationTime = asn1TimeSeconds(revoked);
      // A missing reason is -1, while 0 is a real code (unspecified) and is kept.
      if (reason >= 0) {
        answer.reason = reason;
      }
    } else {
      answer.status = OcspCertStatus::Unknown;
    }
    // Within one response too, revoked wins over good, and good over unknown.
    if (!found ||
        (answer.status == OcspCertStatus::Revoked && found->status != OcspCertStatus::Revoked) ||
        (answer.status == OcspCertStatus::Good && found->status == OcspCertStatus::Unknown)) {
      // Equal statuses keep the earlier entry: Good, Revoked, Good ends with the Revoked one.
      found = answer;
    }
  }
  ERR_clear_error();
  if (!found) {
    // `failure` holds the reason of the last matching entry that was passed over; it is dropped
    // when another entry counted.
    return {std::nullopt, failure, false};
  }
  return {found, {}, false};
}

}  // namespace foundation::certificates::detail
