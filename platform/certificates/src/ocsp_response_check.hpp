// Judging one OCSP response (RFC 6960) for one certificate: is it for this
// certificate, signed by someone its issuer authorises, current at the
// time it is judged at, and what does it say.
#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

// Clock skew allowed either side of a response's window.
inline constexpr std::int64_t kOcspSkewSeconds = 5 * 60;
// Responses are a few KiB; a larger one is refused unread.
inline constexpr std::size_t kMaxOcspResponseBytes = 1u << 20;

enum class OcspCertStatus { Good, Revoked, Unknown };

// What a response that counts says of the certificate. Times in seconds
// since the epoch, UTC.
struct OcspAnswer {
  OcspCertStatus status = OcspCertStatus::Unknown;
  std::int64_t thisUpdate = 0;
  std::optional<std::int64_t> nextUpdate;
  std::optional<std::int64_t> revocationTime;  // with Revoked
  std::optional<int> reason;                   // with Revoked, when the response gives one
};

// Asked about a delegated responder without id-pkix-ocsp-nocheck: true when
// its own status is established as good at `at` (seconds since the epoch);
// otherwise false with `why` saying what failed.
using ResponderStatusCheck =
    std::function<bool(X509* responder, std::int64_t at, std::string& why)>;

struct OcspJudgement {
  std::optional<OcspAnswer> answer;  // nothing when the response does not count
  std::string failure;               // why it does not count
  // True when the response counts nowhere because it answers only for
  // other certificates.
  bool forOtherCertificates = false;
};

// An OCSPResponse decoded once, to be judged for each certificate of a
// path: its basic response, or why it has none (the same reason for every
// certificate).
struct DecodedOcspResponse {
  OcspBasicResponsePtr basic;  // null when it is not a successful basic response
  std::string failure;         // why `basic` is null
};
DecodedOcspResponse decodeOcspResponse(const unsigned char* der, std::size_t size);

// The certificate a response is judged for, issued by `issuer` (both
// borrowed), with its CertID under each hash algorithm a response used,
// each made once for all the responses at hand.
class OcspSubject {
 public:
  OcspSubject(X509* certificate, X509* issuer);
  X509* certificate() const { return certificate_; }
  X509* issuer() const { return issuer_; }
  // The certificate's CertID under `digest`; throws std::bad_alloc.
  OCSP_CERTID* certIdUnder(const EVP_MD* digest);

 private:
  X509* certificate_;
  X509* issuer_;
  std::vector<std::pair<const EVP_MD*, OcspCertIdPtr>> certIds_;
};

// The same judgement over a response decoded already, for `subject`.
OcspJudgement judgeOcspResponse(const DecodedOcspResponse& decoded, OcspSubject& subject,
                                std::int64_t at, const ResponderStatusCheck& checkResponder,
                                OCSP_REQUEST* request = nullptr);

// judgeOcspResponse: the DER OCSPResponse `der` (`size` bytes, untrusted)
// for `certificate` issued by `issuer`, judged at `at`. With `request`, the
// nonce of the response must not differ from the request's. Never throws
// except std::bad_alloc.
OcspJudgement judgeOcspResponse(const unsigned char* der, std::size_t size, X509* certificate,
                                X509* issuer, std::int64_t at,
                                const ResponderStatusCheck& checkResponder,
                                OCSP_REQUEST* request = nullptr);

}  // namespace foundation::certificates::detail
