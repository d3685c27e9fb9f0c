// requestTimestamp: asks RFC 3161 time-stamping authorities over HTTP or
// HTTPS (RFC 3161 section 3.4) for a time-stamp of a SHA-512 imprint.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signing/elf_signer.hpp"

namespace zy::codesign {

inline constexpr int kTimestampTimeoutSeconds = 10;
// A reply larger than this is not a time-stamp response.
inline constexpr std::size_t kMaxTimestampReplySize = std::size_t{1} << 20;
// A genTime further than this from the local clock, either way, is refused:
// one of the two clocks is wrong, and the verifier would misjudge the file.
inline constexpr std::int64_t kMaxClockSkewSeconds = 5 * 60;

struct TimestampAuthorities {
  std::vector<std::string> urls;                  // tried in order
  int timeoutSeconds = kTimestampTimeoutSeconds;  // per URL, connection and reply
  std::optional<std::string> caFile;              // https://: the CAs to trust, else the system's
};

// Checks a reply as the verifier will judge it; throws SigningError saying
// why it would not be accepted.
using TimestampAcceptance = std::function<void(const Bytes& response)>;

// The time-stamp one of the authorities gave, and why the ones asked before
// it failed ("URL: reason", in the order asked).
struct ObtainedTimestamp {
  Bytes response;
  std::string url;
  std::vector<std::string> earlierFailures;
};

// Sends a TimeStampReq (SHA-512 imprint, a fresh nonce, certReq true) to
// each URL in turn until one answers with a time-stamp for it that `accept`
// takes, and returns that DER response. A URL that cannot be reached is left
// at once; one that answers HTTP 5xx is asked once more after a second. A
// reply counts when it is HTTP 200 with content type
// application/timestamp-reply, at most kMaxTimestampReplySize bytes, a DER
// TimeStampResp granted (or granted with modifications) for this imprint and
// nonce, its genTime is within kMaxClockSkewSeconds of `now`, and `accept`
// does not throw: a reply the verifier would not accept is that authority's
// failure, and the next URL is asked. When no URL gives one, throws
// SigningError naming each URL and why it failed.
ObtainedTimestamp requestTimestamp(const TimestampAuthorities& authorities,
                                   const Bytes& sha512Imprint, std::time_t now,
                                   const TimestampAcceptance& accept);

// The DER TimeStampReq of requestTimestamp, for two-step signing.
Bytes timestampQuery(const Bytes& sha512Imprint);

// Checks that `response` (from a file) is a granted TimeStampResp for
// `sha512Imprint` whose genTime is not more than kMaxClockSkewSeconds ahead
// of `now` (the verifier ignores such); throws SigningError naming `name`.
void checkTimestampResponse(const Bytes& response, const Bytes& sha512Imprint,
                            const std::string& name, std::time_t now);

}  // namespace zy::codesign
