// The OCSP evidence of one validation: responses the caller gave and, when
// downloads are allowed, responses fetched from the responders that the
// path's certificates name, under the validation's one download deadline.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <foundation/certificates/ocsp.hpp>
#include <foundation/certificates/revocation_findings.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ocsp_response_check.hpp"

namespace foundation::certificates::detail {

// The "http://" URIs of the certificate's OCSP responders (Authority
// Information Access, id-ad-ocsp), in certificate order.
std::vector<std::string> httpOcspResponders(X509* certificate);

// One OCSP request for `certificate` (issued by `issuer`, both borrowed)
// POSTed to `url` with a fresh nonce, under the bounds of httpExchange.
struct OcspExchange {
  std::vector<unsigned char> der;         // the reply; empty when the request failed
  std::string failure;                    // why there is no reply
  std::shared_ptr<OCSP_REQUEST> request;  // what was sent, for the nonce
};
OcspExchange requestOcspResponse(const std::string& url, X509* certificate, X509* issuer,
                                 std::chrono::steady_clock::time_point deadline);

// What the usable OCSP evidence says of one certificate.
struct OcspSettlement {
  // Good or Revoked when some response counts and says so (revoked wins,
  // the earliest revocation of several); nothing when none settles it.
  std::optional<OcspAnswer> answer;
  std::string origin;  // where the deciding response came from
  RevocationEvidenceOrigin kind = RevocationEvidenceOrigin::None;
  std::string source;    // "OCSP response N" or the responder's URL
  std::string failures;  // why each response or responder settled nothing, "; "-joined
  // The revocations that other responses showed beside the deciding one,
  // which may give a reason it does not.
  struct OtherRevocation {
    OcspAnswer answer;
    RevocationEvidenceOrigin kind = RevocationEvidenceOrigin::None;
    std::string source;
  };
  std::vector<OtherRevocation> otherRevocations;
};

// One object per validation, used by one thread. Every responder URL is
// asked once per certificate.
class OcspEvidence {
 public:
  OcspEvidence(std::shared_ptr<const RevocationEvidence> evidence, bool query,
               std::chrono::steady_clock::time_point deadline);

  // The settlement of `certificate`, issued by `issuer` (both borrowed),
  // judged at the current time.
  OcspSettlement settle(X509* certificate, X509* issuer, const ResponderStatusCheck& check);

 private:
  struct Fetched {
    std::vector<unsigned char> der;  // empty when the request failed
    std::string failure;
    std::shared_ptr<OCSP_REQUEST> request;  // for the nonce
  };
  const Fetched& fetch(const std::string& url, X509* certificate, X509* issuer);
  // Decodes the given and the carried responses, once per validation: each
  // is judged for every certificate of the path.
  void decodeEvidence();

  std::shared_ptr<const RevocationEvidence> evidence_;
  bool query_;
  std::chrono::steady_clock::time_point deadline_;
  std::map<std::string, Fetched> fetched_;  // by URL and certificate
  bool decoded_ = false;
  std::vector<DecodedOcspResponse> given_;    // evidence_->ocspResponses, decoded
  std::vector<DecodedOcspResponse> carried_;  // evidence_->carriedOcspResponses, decoded
};

}  // namespace foundation::certificates::detail
