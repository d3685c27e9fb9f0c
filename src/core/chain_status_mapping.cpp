#include "core/chain_status_mapping.hpp"

#include <cstdint>

namespace foundation::codesigning_verifier {

ErrorCode errorCodeForChainStatus(foundation::certificates::CertificateChainStatus status) {
  // Compared unsigned, so a negative status cannot match a row and ends as -1.
  switch (static_cast<std::uint32_t>(status)) {
    case 0:
      return ErrorCode(0);
    case 1:
      return ErrorCode(6);
    case 2:
      return ErrorCode(7);
    case 3:
      return ErrorCode(3);
    case 4:
      return ErrorCode(4);
    case 6:
      return ErrorCode(10);
    case 7:
      return ErrorCode(11);
    default:
      // Includes 5 (expired): signer validation reports expiry itself before
      // this mapping, so reaching it means the leaf is still expired at the
      // signing time.
      return ErrorCode(-1);
  }
}

}  // namespace foundation::codesigning_verifier
