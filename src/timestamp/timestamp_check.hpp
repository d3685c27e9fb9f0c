// checkTimestamp: reads and verifies an RFC 3161 TimeStampResp the way a
// relying party must (RFC 3161 sections 2.4.2 and 2.3) before its genTime
// may stand for the signing time of a signed file.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier::timestamp {

// The digest, with the given algorithm, of the datum the token must cover;
// nothing when it cannot be computed.
using ImprintDigest = std::function<std::optional<std::vector<unsigned char>>(const EVP_MD*)>;

struct TimestampCheck {
  bool parsed = false;                  // the bytes are a DER TimeStampResp
  std::optional<std::int64_t> genTime;  // seconds since the epoch, UTC, when readable
  bool verified = false;                // every check passed
  std::string failure;                  // why not, when not verified
  const char* reason = "";              // stable identifier of `failure` ("timestamp.*")
};

// What a parsed token says about itself, verified or not.
struct TimestampDescription {
  std::optional<std::int64_t> genTime;
  std::string tsaSubject;        // of the certificate that signed the token
  std::string policy;            // dotted OID
  std::string serialNumber;      // upper-case hex
  std::string imprintAlgorithm;  // "SHA-256", ... or the OID
};

// The certificate that signed a token, and the token's other certificates.
struct TimestampCertificates {
  foundation::certificates::X509Certificate signer;
  foundation::certificates::X509CertificateChain others;
};

// A genTime later than the current time by more than this is not used: no
// honest authority stamps the future, and clocks of TSAs and verifiers
// agree to well within it.
inline constexpr std::int64_t kMaxGenTimeAheadSeconds = 5 * 60;

// Named limit: a token with more certificates than this is refused (real
// tokens carry the TSA's certificate and at most a few of its CAs).
inline constexpr std::size_t kMaxTimestampCertificates = 100;

// TimestampToken: a TimeStampResp parsed once, so that its imprint algorithm
// is known before the file is read and the token is verified after.
class TimestampToken {
 public:
  // Never throws for bad input: bytes that are not a DER TimeStampResp give
  // a token that is not parsed().
  explicit TimestampToken(foundation::bytes::ByteReader response);
  ~TimestampToken();
  TimestampToken(TimestampToken&&) noexcept;
  TimestampToken& operator=(TimestampToken&&) noexcept;

  bool parsed() const noexcept;
  // The certificates the token carries (0 when not parsed).
  std::size_t certificateCount() const noexcept;
  // The algorithm of the token's message imprint when it is SHA-256,
  // SHA-384 or SHA-512 (parameters absent or NULL); nullptr otherwise.
  const EVP_MD* imprintDigest() const noexcept;
  // Nothing when not parsed().
  std::optional<TimestampDescription> describe() const;
  // The token's signer and other certificates; nothing when not parsed(),
  // or when the token does not name exactly one signer among its
  // certificates.
  std::optional<TimestampCertificates> certificates() const;

  // verify accepts the token when, in this order: it parsed; it holds a
  // token whose genTime converts and lies at most kMaxGenTimeAheadSeconds
  // after `now`; its status is granted or grantedWithMods; the token's
  // signature verifies with the TSA certificate found in the token, which
  // carries the (critical, sole) id-kp-timeStamping extended key usage,
  // is not a CA (basicConstraints cA=TRUE), and chains, through the token's
  // other certificates, to a certificate of `trustStore`, validated at the
  // token's own genTime; and its message imprint, made with imprintDigest(),
  // equals `imprint` (the digest of the datum with that algorithm). The
  // trust store is only read (a private X509_STORE of the trust-store
  // certificates the token can reach carries the validation time).
  TimestampCheck verify(const foundation::certificates::TrustStore& trustStore,
                        const std::optional<std::vector<unsigned char>>& imprint,
                        std::int64_t now) const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// checkTimestamp parses `response` and verifies it at the current time with
// `imprintOf` of its imprint algorithm, as TimestampToken::verify does.
TimestampCheck checkTimestamp(foundation::bytes::ByteReader response,
                              const foundation::certificates::TrustStore& trustStore,
                              const ImprintDigest& imprintOf);

}  // namespace foundation::codesigning_verifier::timestamp
