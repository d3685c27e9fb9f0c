// IPinningStrategy: the out-of-line destructor is the key function, so the
// vtable and the type information are emitted and exported from this library
// and a host can derive its own strategies.
#include <codesigning_verifier/pinning.hpp>

namespace foundation::codesigning_verifier {

IPinningStrategy::~IPinningStrategy() = default;

}  // namespace foundation::codesigning_verifier
