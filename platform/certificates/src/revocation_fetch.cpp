/*
 * Fetches revocation evidence for one certificate, and tells whether evidence already at hand
 * concerns a certificate. Fetching tries the certificate's OCSP responders first and its CRL
 * distribution points only when no responder gave a usable answer; it stops at the first success,
 * under one shared deadline. A usable OCSP answer is one that decodes, does not contradict the
 * nonce and names the certificate: its signature, times and status are not judged here. The second
 * entry point reuses the same decoding and CertID match, and checks a CRL by issuer name and
 * signature.
 */
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/certificates/revocation_fetch.hpp>

#include "crl_download.hpp"
#include "ocsp_evidence.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates {

namespace {

void append(std::string& text, const std::string& more) {
  if (!text.empty()) {
    text += "; ";
  }
  text += more;
}

// Gives null alike for bytes that do not decode, for trailing bytes and for an error status. The
// result is an object of its own and does not depend on `der` staying alive.
detail::OcspBasicResponsePtr basicResponse(const std::vector<unsigned char>& der) {
  const unsigned char* in = der.data();
  const detail::OcspResponsePtr response(
      d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(der.size())));
  if (!response || in != der.data() + der.size() ||
      OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    return nullptr;
  }
  return detail::OcspBasicResponsePtr(OCSP_response_get1_basic(response.get()));
}

// Whether `basic` holds a single response for `certificate`'s CertID, made
// with the hash each single response names.
bool answersFor(OCSP_BASICRESP* basic, X509* certificate, X509* issuer) {
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic, i));
    ASN1_OBJECT* algorithm = nullptr;
    if (OCSP_id_get0_info(nullptr, &algorithm, nullptr, nullptr, const_cast<OCSP_CERTID*>(id)) !=
        1) {
      continue;
    }
    const EVP_MD* digest = EVP_get_digestbyobj(algorithm);
    if (digest == nullptr) {
      continue;
    }
    // The name and key hashes in a CertID depend on the digest, so the certificate's own is
    // rebuilt for each entry. An entry that cannot be compared is skipped and later ones still get
    // their turn.
    const detail::OcspCertIdPtr own(OCSP_cert_to_id(digest, certificate, issuer));
    if (own && OCSP_id_cmp(own.get(), id) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Failures met on the way stay in the result even when a later source succeeds, so a non-empty
// `failures` does not mean that nothing was fetched.
FetchedRevocationEvidence fetchRevocationEvidence(const X509Certificate& certificate,
                                                  const X509Certificate& issuer,
                                                  std::chrono::steady_clock::time_point deadline) {
  X509* subject = interop::borrowX509(certificate);
  X509* authority = interop::borrowX509(issuer);
  FetchedRevocationEvidence fetched;
  if (subject == nullptr || authority == nullptr) {
    fetched.failures = "no certificate";
    return fetched;
  }
  for (const std::string& url : detail::httpOcspResponders(subject)) {
    detail::OcspExchange exchange = detail::requestOcspResponse(url, subject, authority, deadline);
    if (exchange.der.empty()) {
      append(fetched.failures, "no OCSP response from " + url + ": " + exchange.failure);
      continue;
    }
    const detail::OcspBasicResponsePtr basic = basicResponse(exchange.der);
    if (!basic) {
      append(fetched.failures, "the answer of " + url + " is not a successful OCSP response");
    } else if (OCSP_check_nonce(exchange.request.get(), basic.get()) == 0) {
      append(fetched.failures, "the OCSP response from " + url + " carries another nonce");
    } else if (!answersFor(basic.get(), subject, authority)) {
      append(fetched.failures,
             "the OCSP response from " + url + " does not answer for this certificate");
    } else {
      ERR_clear_error();
      fetched.kind = RevocationEvidenceKind::OcspResponse;
      fetched.der = std::move(exchange.der);
      fetched.url = url;
      return fetched;
    }
    // Leftover OpenSSL errors from this responder are dropped before the next one is tried.
    ERR_clear_error();
  }
  for (const std::string& url : detail::httpCrlDistributionPoints(subject)) {
    const detail::FetchedCrl crl = detail::fetchCrl(url, deadline);
    if (!crl.crl) {
      append(fetched.failures, "no CRL from " + url + ": " + crl.failure);
      continue;
    }
    // Given a null pointer, i2d allocates the buffer itself. `owned` takes it before the length is
    // tested, so the throw below does not leak it.
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl.crl.get(), &der);
    const detail::OpenSSLBytesPtr owned(der);
    if (length <= 0) {
      throw std::bad_alloc();
    }
    fetched.kind = RevocationEvidenceKind::Crl;
    fetched.der.assign(der, der + length);
    fetched.url = url;
    return fetched;
  }
  ERR_clear_error();
  return fetched;
}

// A true result says only that the evidence is about this certificate, not that it is current or
// what status it shows. Any kind other than OcspResponse is read as a CRL.
bool revocationEvidenceConcerns(RevocationEvidenceKind kind, const std::vector<unsigned char>& der,
                                const X509Certificate& certificate,
                                const X509Certificate& issuer) noexcept {
  X509* subject = interop::borrowX509(certificate);
  X509* authority = interop::borrowX509(issuer);
  if (subject == nullptr || authority == nullptr || der.empty()) {
    return false;
  }
  bool concerns = false;
  if (kind == RevocationEvidenceKind::OcspResponse) {
    const detail::OcspBasicResponsePtr basic = basicResponse(der);
    concerns = basic && answersFor(basic.get(), subject, authority);
  } else {
    const unsigned char* in = der.data();
    const detail::X509CrlPtr crl(d2i_X509_CRL(nullptr, &in, static_cast<long>(der.size())));
    // Each test guards the next: the CRL must exist and use up all the bytes before its issuer is
    // read, and the costlier signature check comes last. A CRL issued under a name other than the
    // certificate's issuer does not count.
    concerns = crl && in == der.data() + der.size() &&
               X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(subject)) == 0 &&
               X509_CRL_verify(crl.get(), X509_get0_pubkey(authority)) == 1;
  }
  ERR_clear_error();
  return concerns;
}

}  // namespace foundation::certificates
