// checkTimestamp: reads and verifies an RFC 3161 TimeStampResp the way a
// relying party must (RFC 3161 sections 2.4.2 and 2.3) before its genTime
// may stand for the signing time of a signed file.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation::codesigning_verifier::binary {

// The digest, with the given algorithm, of the datum the token must cover;
// nothing when it cannot be computed.
using ImprintDigest = std::function<std::optional<std::vector<unsigned char>>(const EVP_MD*)>;

struct TimestampCheck {
  bool parsed = false;                  // the bytes are a DER TimeStampResp
  std::optional<std::int64_t> genTime;  // seconds since the epoch, UTC, when readable
  bool verified = false;                // every check passed
  std::string failure;                  // why not, when not verified
};

// checkTimestamp accepts the response when, in this order: it parses; it
// holds a token whose genTime converts; its status is granted or
// grantedWithMods; the token's signature verifies with the TSA certificate
// found in the token, which carries the (critical, sole) id-kp-timeStamping
// extended key usage and chains, through the token's other certificates, to
// a certificate of `trustStore`, validated at the token's own genTime; and
// its message imprint, made with SHA-256, SHA-384 or SHA-512, equals
// `imprintOf` of that algorithm. Never throws for bad input; the trust store
// is only read (a private X509_STORE of the trust-store certificates the
// token can reach carries the validation time).
TimestampCheck checkTimestamp(foundation::bytes::ByteReader response,
                              const foundation::certificates::TrustStore& trustStore,
                              const ImprintDigest& imprintOf);

}  // namespace foundation::codesigning_verifier::binary
