// SignedDigest: signed data that its reader has already hashed, so that a
// signed file is read once for its signature and its time-stamp alike.
#pragma once

#include <foundation/crypto/utils.hpp>
#include <vector>

namespace foundation::codesigning_verifier {

struct SignedDigest {
  foundation::crypto::utils::DigestMethod method;  // what `value` was computed with
  std::vector<unsigned char> value;
};

}  // namespace foundation::codesigning_verifier
