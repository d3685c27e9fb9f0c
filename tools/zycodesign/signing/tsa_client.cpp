/*
 * Builds RFC 3161 requests for a SHA-512 imprint, sends them to time-stamping authorities, and
 * checks what comes back. One request is encoded once and offered to each URL in turn; a reply has
 * to pass the HTTP checks, the parsing and time checks, the comparison with the request, and
 * finally the caller's own acceptance. A failure at one URL is kept as text and the next is asked,
 * so the caller gets either a response with the earlier failures or one error listing them all.
 * Responses that come from a file share the parsing and time checks but are compared with the
 * imprint directly.
 */
#include "signing/tsa_client.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <chrono>
#include <cstring>
#include <foundation/openssl/unique_ptr.hpp>
#include <thread>

#include "signing/http_client.hpp"
#include "signing/signer_material.hpp"
#include "timestamp/utc_seconds.hpp"

namespace zy::codesign {

namespace {

using foundation::openssl::UniquePtr;
using BioPtr = UniquePtr<BIO>;
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Throws instead of returning a partly filled request; the smart pointers free whatever was
// allocated by then.
UniquePtr<TS_REQ> makeRequest(const Bytes& imprint, bool withNonce) {
  UniquePtr<TS_REQ> request(TS_REQ_new());
  // The setters below copy their arguments, so these stay ours to free.
  const UniquePtr<TS_MSG_IMPRINT> messageImprint(TS_MSG_IMPRINT_new());
  const UniquePtr<X509_ALGOR> algorithm(X509_ALGOR_new());
  const UniquePtr<ASN1_INTEGER> nonce(ASN1_INTEGER_new());
  // The chain stops at the first failure, so the null tests must stay in front. The order matters
  // too: the algorithm is filled before it is copied into the imprint, and the imprint before it
  // is copied into the request.
  bool ok = request && messageImprint && algorithm && nonce &&
            TS_REQ_set_version(request.get(), 1) == 1 &&
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha512), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(messageImprint.get(), algorithm.get()) == 1 &&
            TS_MSG_IMPRINT_set_msg(messageImprint.get(), const_cast<unsigned char*>(imprint.data()),
                                   static_cast<int>(imprint.size())) == 1 &&
            TS_REQ_set_msg_imprint(request.get(), messageImprint.get()) == 1 &&
            TS_REQ_set_cert_req(request.get(), 1) == 1;
  if (ok && withNonce) {
    unsigned char random[8];
    ok = RAND_bytes(random, sizeof random) == 1;
    // Clearing the top bit keeps the nonce below 2^63, so it encodes in at most eight bytes
    // without a leading zero: a first byte of 0xC3 becomes 0x43.
    random[0] &= 0x7f;  // a positive INTEGER
    std::uint64_t value = 0;
    for (unsigned char byte : random) {
      // Takes the bytes as big-endian: 0x01 followed by 0x02 gives 0x0102.
      value = value << 8 | byte;
    }
    ok = ok && ASN1_INTEGER_set_uint64(nonce.get(), value) == 1 &&
         TS_REQ_set_nonce(request.get(), nonce.get()) == 1;
  }
  if (!ok) {
    throw SigningError("cannot build the time-stamp request: " + opensslErrorText());
  }
  return request;
}

Bytes derOf(TS_REQ* request) {
  // Starting from null makes OpenSSL allocate the buffer itself.
  unsigned char* der = nullptr;
  const int length = i2d_TS_REQ(request, &der);
  // Takes ownership before the length is tested, so the buffer is freed on the throwing path as
  // well.
  const foundation::openssl::OpenSSLBytes owned(der);
  if (length <= 0) {
    throw SigningError("cannot encode the time-stamp request: " + opensslErrorText());
  }
  return Bytes(der, der + length);
}

// Parses and checks a response: granted, with a token whose genTime lies
// within the allowed skew (`pastAllowed`: any time before `now`).
UniquePtr<TS_RESP> checkedResponse(const Bytes& response, std::time_t now, bool pastAllowed) {
  // The upper limit also makes the cast to int below lossless, as 1048576 fits easily.
  if (response.empty() || response.size() > kMaxTimestampReplySize) {
    throw SigningError("it is empty or larger than " + std::to_string(kMaxTimestampReplySize) +
                       " bytes");
  }
  // The BIO reads `response` in place without copying it, so the bytes must stay alive until
  // parsing is done.
  BioPtr bio(BIO_new_mem_buf(response.data(), static_cast<int>(response.size())));
  UniquePtr<TS_RESP> parsed(bio ? d2i_TS_RESP_bio(bio.get(), nullptr) : nullptr);
  if (!parsed) {
    // Empties OpenSSL's error queue, so that these parse errors do not turn up in the message of a
    // later, unrelated failure.
    ERR_clear_error();
    throw SigningError("it is not a DER TimeStampResp");
  }
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(parsed.get()));
  const long value = ASN1_INTEGER_get(status);
  // PKIStatus (RFC 3161 section 2.4.2): 0 granted, 1 grantedWithMods.
  if (value != 0 && value != 1) {
    throw SigningError("the time-stamping authority refused the request (PKIStatus " +
                       std::to_string(value) + ")");
  }
  TS_TST_INFO* info = TS_RESP_get_tst_info(parsed.get());
  // A granted status alone does not prove that a token came with it. `info` belongs to `parsed`
  // and must not be freed.
  if (TS_RESP_get_token(parsed.get()) == nullptr || info == nullptr) {
    throw SigningError("it holds no time-stamp token");
  }
  const auto genTime =
      foundation::codesigning_verifier::timestamp::secondsSinceEpoch(TS_TST_INFO_get_time(info));
  if (!genTime) {
    throw SigningError("its genTime cannot be read");
  }
  // Positive when the token is ahead of the local clock. With `now` at 1000, a genTime of 1400
  // gives 400 and is refused; one of 600 gives -400 and is refused only without `pastAllowed`. A
  // difference of exactly 300 passes.
  const std::int64_t skew = *genTime - static_cast<std::int64_t>(now);
  if (skew > kMaxClockSkewSeconds || (!pastAllowed && -skew > kMaxClockSkewSeconds)) {
    throw SigningError("its genTime is " + std::to_string(skew < 0 ? -skew : skew) + " s " +
                       (skew < 0 ? "behind" : "ahead of") +
                       " the local clock, more than the 5 minutes allowed");
  }
  return parsed;
}

// One URL, once: the response for `request`, or a failure to report.
Bytes askOnce(const std::string& url, const TimestampAuthorities& authorities, TS_REQ* request,
              const Bytes& der, std::chrono::steady_clock::time_point deadline, std::time_t now) {
  HttpRequest http;
  http.url = url;
  http.contentType = "application/timestamp-query";
  http.accept = "application/timestamp-reply";
  http.body = der;
  http.deadline = deadline;
  http.maxReplySize = kMaxTimestampReplySize;
  http.caFile = authorities.caFile;
  const HttpReply reply = httpPost(http);
  // Drops parameters such as "; charset=x"; without a semicolon, find gives npos and the whole
  // value stays. The loop below removes blanks and lowers the case, since media types are compared
  // without regard to case.
  const std::string type = reply.contentType.substr(0, reply.contentType.find(';'));
  std::string lowered;
  for (char c : type) {
    if (c != ' ' && c != '\t') {
      lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (lowered != "application/timestamp-reply") {
    throw SigningError("content type '" + reply.contentType + "', not application/timestamp-reply");
  }
  // Passes false because an answer to a request just sent must be recent, not merely not in the
  // future.
  UniquePtr<TS_RESP> parsed = checkedResponse(reply.body, now, false);
  // Version, imprint and nonce of the token against the request (the
  // token's signature is the verifier's business: it knows which roots to
  // trust).
  UniquePtr<TS_VERIFY_CTX> context(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
  if (!context) {
    throw SigningError("out of memory");
  }
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
  if (TS_RESP_verify_response(context.get(), parsed.get()) != 1) {
    throw SigningError("it does not answer this request (" + opensslErrorText() + ")");
  }
  // Returns the bytes as received and not a new encoding of the parsed form.
  return reply.body;
}

}  // namespace

Bytes timestampQuery(const Bytes& sha512Imprint) {
  // The temporary request lives until the full expression ends, so the raw pointer stays valid
  // inside derOf. Each call draws a new nonce, so two queries for one imprint differ.
  return derOf(makeRequest(sha512Imprint, true).get());
}

ObtainedTimestamp requestTimestamp(const TimestampAuthorities& authorities,
                                   const Bytes& sha512Imprint, std::time_t now,
                                   const TimestampAcceptance& accept) {
  if (authorities.urls.empty()) {
    throw SigningError("no time-stamping authority to ask");
  }
  // Kept beside its encoding because askOnce compares each reply with it; all URLs get the same
  // bytes and nonce.
  const UniquePtr<TS_REQ> request = makeRequest(sha512Imprint, true);
  const Bytes der = derOf(request.get());
  std::vector<std::string> failures;
  for (const std::string& url : authorities.urls) {
    // Set once per URL, outside the attempt loop, so the pause and the second attempt use up the
    // same time: with 10 s, a server error after 4 s leaves about 5 s for the retry.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(authorities.timeoutSeconds);
    for (int attempt = 0;; ++attempt) {
      Bytes reply;
      try {
        reply = askOnce(url, authorities, request.get(), der, deadline, now);
      } catch (const HttpFailure& failure) {
        std::string reason = failure.what();
        if (failure.kind() == HttpFailure::Kind::ServerError) {
          reason += " from " + url;
        } else if (failure.kind() == HttpFailure::Kind::Timeout) {
          reason = "no answer from " + url + " within " +
                   std::to_string(authorities.timeoutSeconds) + " s";
        } else {
          reason = url + ": " + reason;
        }
        // Only a server error on the first attempt is retried. It is not recorded, so a URL adds
        // at most one entry to `failures`.
        if (failure.kind() == HttpFailure::Kind::ServerError && attempt == 0) {
          std::this_thread::sleep_for(kRetryDelay);
          continue;
        }
        failures.push_back(reason);
        break;
      } catch (const SigningError& failure) {
        failures.push_back("the reply from " + url + " is refused: " + failure.what());
        break;
      }
      // Kept apart from the block above, so that a time-stamp the caller turns down is reported
      // differently from a malformed reply. Exceptions other than SigningError end the whole
      // search.
      try {
        accept(reply);
      } catch (const SigningError& failure) {
        failures.push_back("the time-stamp from " + url + " is refused: " + failure.what());
        break;
      }
      return ObtainedTimestamp{std::move(reply), url, std::move(failures)};
    }
  }
  // Reached only when every URL has failed, each leaving one entry; they are joined as "first;
  // second".
  std::string text;
  for (const std::string& failure : failures) {
    text += (text.empty() ? "" : "; ") + failure;
  }
  throw SigningError("no time-stamp: " + text);
}

void checkTimestampResponse(const Bytes& response, const Bytes& sha512Imprint,
                            const std::string& name, std::time_t now) {
  try {
    // Passes true because a stored response may be of any age; only a genTime too far ahead is
    // refused.
    const UniquePtr<TS_RESP> parsed = checkedResponse(response, now, true);
    const TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(TS_RESP_get_tst_info(parsed.get()));
    const ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT*>(imprint));
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(const_cast<TS_MSG_IMPRINT*>(imprint));
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // The lengths must be compared before memcmp, which would otherwise read past the shorter
    // buffer.
    if (OBJ_obj2nid(object) != NID_sha512 || digest == nullptr ||
        static_cast<std::size_t>(ASN1_STRING_length(digest)) != sha512Imprint.size() ||
        std::memcmp(ASN1_STRING_get0_data(digest), sha512Imprint.data(), sha512Imprint.size()) !=
            0) {
      throw SigningError("it is not a time-stamp of this file's SHA-512 imprint");
    }
  } catch (const SigningError& failure) {
    // Also catches the mismatch thrown just above, so every refusal names the response.
    throw SigningError("the time-stamp response " + name + " is refused: " + failure.what());
  }
}

}  // namespace zy::codesign
