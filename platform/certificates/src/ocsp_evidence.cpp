/*
 * Settles whether a certificate is revoked from OCSP responses. Responses at hand are decoded
 * once, then judged for each certificate, first the given ones and then the carried ones; with
 * querying on, the responders named in the certificate are asked as well. Every usable answer is
 * folded into one settlement, and what did not count is gathered there as text. Fetches, failed
 * ones included, are kept in the object, so settling the same certificate again does not ask its
 * responders twice, and all requests share one deadline.
 */
#include "ocsp_evidence.hpp"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <new>

#include "http_exchange.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {
namespace {

// A path seldom has more than three certificates to ask about; a
// validation that would ask more than this is not worth the wait.
constexpr std::size_t kMaxOcspRequests = 16;

// Wall-clock time, because it is held against the dates inside responses; the download deadline
// runs on the steady clock instead.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key under which a fetch is kept: the URL and the certificate's DER.
std::string fetchKey(const std::string& url, X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  // Takes the buffer before the length is checked, so it is freed on the throwing path too.
  const OpenSSLBytesPtr owned(der);
  if (length <= 0) {
    throw std::bad_alloc();
  }
  return url + '\n' +
         std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

void append(std::string& text, const std::string& more) {
  if (!text.empty()) {
    text += "; ";
  }
  text += more;
}

// Folds `answer` from `origin` into `settled`: revoked wins over good, and
// of two revocations the earlier one decides; the other is kept beside it.
void fold(OcspSettlement& settled, const OcspAnswer& answer, const std::string& origin,
          RevocationEvidenceOrigin kind, const std::string& source) {
  if (answer.status == OcspCertStatus::Unknown) {
    append(settled.failures, origin + " says the status is unknown");
    return;
  }
  // A revocation without a time counts as the earliest: it replaces one that has a time and is
  // itself never replaced. On equal times the first one stays, and a good answer is taken only
  // when nothing is settled yet.
  const bool replace =
      !settled.answer ||
      (answer.status == OcspCertStatus::Revoked &&
       (settled.answer->status != OcspCertStatus::Revoked ||
        (settled.answer->revocationTime &&
         (!answer.revocationTime || *answer.revocationTime < *settled.answer->revocationTime))));
  // Must run before the settled fields are overwritten below, as it may still have to save them.
  // With a revocation at 200 settled and one at 100 arriving, the one at 200 moves to
  // otherRevocations and 100 decides; arriving the other way round, 200 goes there directly.
  if (answer.status == OcspCertStatus::Revoked) {
    if (!replace) {
      settled.otherRevocations.push_back({answer, kind, source});
    } else if (settled.answer && settled.answer->status == OcspCertStatus::Revoked) {
      settled.otherRevocations.push_back({*settled.answer, settled.kind, settled.source});
    }
  }
  if (replace) {
    settled.answer = answer;
    settled.origin = origin;
    settled.kind = kind;
    settled.source = source;
  }
}

}  // namespace

std::vector<std::string> httpOcspResponders(X509* certificate) {
  std::vector<std::string> urls;
  const AuthorityInfoAccessPtr access(static_cast<AUTHORITY_INFO_ACCESS*>(
      X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
  // A certificate without the extension, or with one that does not decode, simply names no
  // responders.
  if (!access) {
    ERR_clear_error();
    return urls;
  }
  for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
    const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
    if (OBJ_obj2nid(description->method) != NID_ad_OCSP || description->location->type != GEN_URI) {
      continue;
    }
    const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
    std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                    static_cast<std::size_t>(ASN1_STRING_length(uri)));
    // A URL with an embedded NUL is skipped: the HTTP code reads it as a C string and would
    // contact only the part before the NUL.
    if (url.find('\0') == std::string::npos && isHttpUrl(url)) {
      urls.push_back(std::move(url));
    }
  }
  return urls;
}

// Asks one responder about one certificate. Network trouble and an empty answer are reported in
// `failure`, with `der` left empty; failing to build the request throws std::bad_alloc. The
// response is returned undecoded and unjudged.
OcspExchange requestOcspResponse(const std::string& url, X509* certificate, X509* issuer,
                                 std::chrono::steady_clock::time_point deadline) {
  OcspExchange fetched;
  // SHA-1 CertIDs are what every responder understands (RFC 5019 2.1.1);
  // the hash only names the certificate, the response's signature is what
  // counts.
  std::shared_ptr<OCSP_REQUEST> request(OCSP_REQUEST_new(), OCSP_REQUEST_free);
  OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), certificate, issuer));
  if (!request || !id || OCSP_request_add0_id(request.get(), id.get()) == nullptr) {
    throw std::bad_alloc();
  }
  // Released only after the add succeeded; had it failed, `id` would still free the CertID.
  id.release();  // the request owns it now
  // A null value with length -1 lets OpenSSL generate a random nonce of its default length.
  if (OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1) {
    throw std::bad_alloc();
  }
  unsigned char* der = nullptr;
  const int length = i2d_OCSP_REQUEST(request.get(), &der);
  const OpenSSLBytesPtr owned(der);
  if (length <= 0) {
    throw std::bad_alloc();
  }
  const std::string body(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  // Only points to `body`, which therefore has to live until the exchange is over.
  const HttpPost post{&body, "application/ocsp-request"};
  HttpReply reply = httpExchange(url, &post, kMaxOcspResponseBytes, deadline);
  if (!reply.body) {
    fetched.failure = std::move(reply.failure);
  } else {
    // The reply is at most kMaxOcspResponseBytes: httpExchange read it whole.
    char* data = nullptr;
    const long size = BIO_get_mem_data(reply.body.get(), &data);
    if (size <= 0 || data == nullptr) {
      fetched.failure = "the answer is empty";
    } else {
      // Copied, because `data` points into the reply's BIO and is gone once that is freed.
      fetched.der.assign(data, data + size);
      // Kept with the response so that the judgement can be given the request it answers, nonce
      // included.
      fetched.request = std::move(request);
    }
  }
  ERR_clear_error();
  return fetched;
}

// `evidence` may be null, in which case only querying can settle anything. The deadline is a fixed
// point in time, so each request gets what the earlier ones left over.
OcspEvidence::OcspEvidence(std::shared_ptr<const RevocationEvidence> evidence, bool query,
                           std::chrono::steady_clock::time_point deadline)
    : evidence_(std::move(evidence)), query_(query), deadline_(deadline) {}

const OcspEvidence::Fetched& OcspEvidence::fetch(const std::string& url, X509* certificate,
                                                 X509* issuer) {
  const std::string key = fetchKey(url, certificate);
  const auto known = fetched_.find(key);
  // Looked up before the limit is checked, so an earlier result stays available once the limit is
  // reached.
  if (known != fetched_.end()) {
    return known->second;
  }
  Fetched fetched;
  // Entries are counted whether they succeeded or not: after 16 different pairs of URL and
  // certificate, the 17th is recorded as a failure without touching the network.
  if (fetched_.size() >= kMaxOcspRequests) {
    fetched.failure = "not asked, more than " + std::to_string(kMaxOcspRequests) + " OCSP requests";
    return fetched_.emplace(key, std::move(fetched)).first->second;
  }
  OcspExchange exchanged = requestOcspResponse(url, certificate, issuer, deadline_);
  fetched.der = std::move(exchanged.der);
  fetched.failure = std::move(exchanged.failure);
  fetched.request = std::move(exchanged.request);
  return fetched_.emplace(key, std::move(fetched)).first->second;
}

// Needs a non-null `evidence_`, which settle() checks first. Decoding is put off until the first
// certificate is settled and then serves all later ones.
void OcspEvidence::decodeEvidence() {
  if (decoded_) {
    return;
  }
  const auto decodeAll = [](const std::vector<std::vector<unsigned char>>& responses,
                            std::vector<DecodedOcspResponse>& decoded) {
    decoded.reserve(responses.size());
    for (const std::vector<unsigned char>& der : responses) {
      // One entry per input, in the same order, so that the numbers in settle()'s messages match
      // the positions in the evidence.
      decoded.push_back(decodeOcspResponse(der.data(), der.size()));
    }
  };
  decodeAll(evidence_->ocspResponses, given_);
  decodeAll(evidence_->carriedOcspResponses, carried_);
  decoded_ = true;
}

OcspSettlement OcspEvidence::settle(X509* certificate, X509* issuer,
                                    const ResponderStatusCheck& check) {
  OcspSettlement settled;
  // Read once, so that one settlement does not judge its responses at different moments.
  const std::int64_t now = nowSeconds();
  OcspSubject subject(certificate, issuer);
  // Responses at hand, each judged at `at`.
  const auto judgeAll = [&](const std::vector<DecodedOcspResponse>& responses, std::int64_t at,
                            const std::string& kind, RevocationEvidenceOrigin evidenceKind) {
    std::size_t forOthers = 0;
    for (std::size_t i = 0; i < responses.size(); ++i) {
      const OcspJudgement judged = judgeOcspResponse(responses[i], subject, at, check);
      const std::string origin = "the " + kind + " OCSP response " + std::to_string(i + 1);
      if (judged.answer) {
        fold(settled, *judged.answer, origin, evidenceKind,
             "OCSP response " + std::to_string(i + 1));
      } else if (judged.forOtherCertificates) {
        ++forOthers;  // the rule among several responses at hand
      } else {
        append(settled.failures, origin + " does not count: " + judged.failure);
      }
    }
    // Worth a note only while nothing is settled. With three given responses, two for other
    // certificates and one saying good, no failure is added; without the good one the text says "2
    // given OCSP response(s) answer for other certificates".
    if (forOthers != 0 && !settled.answer) {
      append(settled.failures, std::to_string(forOthers) + " " + kind +
                                   " OCSP response(s) answer for other certificates");
    }
  };
  if (evidence_) {
    decodeEvidence();
    judgeAll(given_, now, "given", RevocationEvidenceOrigin::GivenOcsp);
    // Carried responses may come with their own judging time, which then replaces the present one.
    judgeAll(carried_, evidence_->carriedJudgedAt ? *evidence_->carriedJudgedAt : now, "carried",
             RevocationEvidenceOrigin::CarriedOcsp);
  }
  if (query_) {
    // Responders are asked even if an answer is already settled, since a revocation from one of
    // them still overrides a good answer.
    for (const std::string& url : httpOcspResponders(certificate)) {
      const Fetched& fetched = fetch(url, certificate, issuer);
      const std::string origin = "OCSP from " + url;
      // An empty `der` marks a failed fetch, whether it failed just now or earlier.
      if (fetched.der.empty()) {
        append(settled.failures, "no OCSP response from " + url + ": " + fetched.failure);
        continue;
      }
      const OcspJudgement judged =
          judgeOcspResponse(fetched.der.data(), fetched.der.size(), certificate, issuer, now, check,
                            fetched.request.get());
      if (judged.answer) {
        fold(settled, *judged.answer, origin, RevocationEvidenceOrigin::DownloadedOcsp, url);
      } else {
        append(settled.failures,
               "the OCSP response from " + url + " does not count: " + judged.failure);
      }
    }
  }
  // `failures` can hold text beside an answer; without an answer it tells why the status stayed
  // open, and it is empty if there was nothing to judge or ask.
  return settled;
}

}  // namespace foundation::certificates::detail
