// requestTimestamp: asks an RFC 3161 time-stamping authority over HTTP
// (RFC 3161 section 3.4) for a time-stamp of a SHA-512 imprint.
#pragma once

#include <string>

#include "elf_signer.hpp"

namespace zy::codesign {

inline constexpr int kTimestampTimeoutSeconds = 30;

// Sends a TimeStampReq (SHA-512 imprint, a fresh nonce, certReq true) with
// POST and content type application/timestamp-query to `url` (http:// only)
// and returns the DER response. Throws SigningError when the server cannot
// be reached or does not answer within `timeoutSeconds`, answers with an
// HTTP error or with something that is not a TimeStampResp, refuses the
// request (status other than granted or grantedWithMods), or answers with a
// token for another imprint or nonce.
Bytes requestTimestamp(const std::string& url, const Bytes& sha512Imprint,
                       int timeoutSeconds = kTimestampTimeoutSeconds);

// Checks that a response read from a file is a TimeStampResp; throws
// SigningError. Returns whether its imprint is `sha512Imprint` (a response
// for another file is still placed, and verifiers ignore it).
bool checkTimestampResponse(const Bytes& response, const Bytes& sha512Imprint);

}  // namespace zy::codesign
