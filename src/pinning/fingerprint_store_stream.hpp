// Stream insertion of a FingerprintStore, inside the library only.
#pragma once

#include <codesigning_verifier/fingerprint_store.hpp>
#include <ostream>

namespace foundation::codesigning_verifier {

// Writes the store as printContentsForInternalZYDebuggingOnly does ("{A, B}")
// and returns `out`. Not exported.
std::ostream& operator<<(std::ostream& out, const FingerprintStore& store);

}  // namespace foundation::codesigning_verifier
