#include "tsa_client.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <climits>
#include <cstring>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>

namespace zy::codesign {

namespace {

using foundation::openssl::UniquePtr;
using BioPtr = UniquePtr<BIO>;
using OpenSslString = foundation::openssl::OpenSSLString;

// A response is small; anything larger is not one.
constexpr std::size_t kMaxResponseSize = 1 << 20;

std::string opensslError() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    text += text.empty() ? line : std::string("; ") + line;
  }
  return text.empty() ? "no further detail" : text;
}

UniquePtr<TS_REQ> makeRequest(const Bytes& imprint) {
  UniquePtr<TS_REQ> request(TS_REQ_new());
  // The setters below copy their arguments, so these stay ours to free.
  const UniquePtr<TS_MSG_IMPRINT> messageImprint(TS_MSG_IMPRINT_new());
  const UniquePtr<X509_ALGOR> algorithm(X509_ALGOR_new());
  const UniquePtr<ASN1_INTEGER> nonce(ASN1_INTEGER_new());
  unsigned char random[8];
  bool ok = request && messageImprint && algorithm && nonce &&
            TS_REQ_set_version(request.get(), 1) == 1 &&
            X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha512), V_ASN1_NULL, nullptr) == 1 &&
            TS_MSG_IMPRINT_set_algo(messageImprint.get(), algorithm.get()) == 1 &&
            TS_MSG_IMPRINT_set_msg(messageImprint.get(), const_cast<unsigned char*>(imprint.data()),
                                   static_cast<int>(imprint.size())) == 1 &&
            TS_REQ_set_msg_imprint(request.get(), messageImprint.get()) == 1 &&
            RAND_bytes(random, sizeof random) == 1;
  if (ok) {
    random[0] &= 0x7f;  // a positive INTEGER
    std::uint64_t value = 0;
    for (unsigned char byte : random) {
      value = value << 8 | byte;
    }
    ok = ASN1_INTEGER_set_uint64(nonce.get(), value) == 1 &&
         TS_REQ_set_nonce(request.get(), nonce.get()) == 1 &&
         TS_REQ_set_cert_req(request.get(), 1) == 1;
  }
  if (!ok) {
    throw SigningError("cannot build the time-stamp request: " + opensslError());
  }
  return request;
}

UniquePtr<TS_RESP> parseResponse(const Bytes& response) {
  if (response.empty() || response.size() > kMaxResponseSize) {
    throw SigningError("the time-stamp response is empty or too large");
  }
  BioPtr bio(BIO_new_mem_buf(response.data(), static_cast<int>(response.size())));
  UniquePtr<TS_RESP> parsed(bio ? d2i_TS_RESP_bio(bio.get(), nullptr) : nullptr);
  if (!parsed) {
    ERR_clear_error();
    throw SigningError("the time-stamp response is not a DER TimeStampResp");
  }
  return parsed;
}

void checkGranted(TS_RESP* response) {
  const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response));
  const long value = ASN1_INTEGER_get(status);
  // PKIStatus (RFC 3161 section 2.4.2): 0 granted, 1 grantedWithMods.
  if (value != 0 && value != 1) {
    throw SigningError("the time-stamping authority refused the request (PKIStatus " +
                       std::to_string(value) + ")");
  }
  if (TS_RESP_get_token(response) == nullptr) {
    throw SigningError("the time-stamp response holds no token");
  }
}

}  // namespace

Bytes requestTimestamp(const std::string& url, const Bytes& sha512Imprint, int timeoutSeconds) {
  auto request = makeRequest(sha512Imprint);

  int useTls = 0;
  char* host = nullptr;
  char* port = nullptr;
  char* path = nullptr;
  if (OSSL_HTTP_parse_url(url.c_str(), &useTls, nullptr, &host, &port, nullptr, &path, nullptr,
                          nullptr) != 1) {
    ERR_clear_error();
    throw SigningError("not a usable time-stamp URL: " + url);
  }
  const OpenSslString hostText(host), portText(port), pathText(path);
  if (useTls != 0) {
    throw SigningError("only http:// time-stamp URLs are supported: " + url);
  }

  BioPtr body(BIO_new(BIO_s_mem()));
  if (!body || i2d_TS_REQ_bio(body.get(), request.get()) != 1) {
    throw SigningError("cannot encode the time-stamp request: " + opensslError());
  }
  BioPtr reply(OSSL_HTTP_transfer(nullptr, host, port, path, 0, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, nullptr, "application/timestamp-query",
                                  body.get(), "application/timestamp-reply", 0, kMaxResponseSize,
                                  timeoutSeconds, 0));
  if (!reply) {
    throw SigningError("the time-stamping authority at " + url +
                       " failed or did not answer within " + std::to_string(timeoutSeconds) +
                       " s: " + opensslError());
  }
  Bytes response;
  unsigned char chunk[4096];
  int got = 0;
  while ((got = BIO_read(reply.get(), chunk, sizeof chunk)) > 0) {
    response.insert(response.end(), chunk, chunk + got);
    if (response.size() > kMaxResponseSize) {
      throw SigningError("the time-stamp response from " + url + " is too large");
    }
  }

  auto parsed = parseResponse(response);
  checkGranted(parsed.get());
  // Version, imprint and nonce of the token against the request (the
  // signature is the verifier's business: it knows which roots to trust).
  UniquePtr<TS_VERIFY_CTX> context(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
  if (!context) {
    throw SigningError("out of memory");
  }
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
  if (TS_RESP_verify_response(context.get(), parsed.get()) != 1) {
    throw SigningError("the time-stamp response from " + url +
                       " does not answer this request: " + opensslError());
  }
  return response;
}

bool checkTimestampResponse(const Bytes& response, const Bytes& sha512Imprint) {
  auto parsed = parseResponse(response);
  checkGranted(parsed.get());
  const TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(TS_RESP_get_tst_info(parsed.get()));
  const ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(const_cast<TS_MSG_IMPRINT*>(imprint));
  return digest != nullptr &&
         static_cast<std::size_t>(ASN1_STRING_length(digest)) == sha512Imprint.size() &&
         std::memcmp(ASN1_STRING_get0_data(digest), sha512Imprint.data(), sha512Imprint.size()) ==
             0;
}

}  // namespace zy::codesign
