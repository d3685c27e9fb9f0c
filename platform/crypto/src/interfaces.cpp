// Out-of-line destructors: they anchor the interfaces' vtables and type
// information in libzyflcrypto.so, so every module shares one copy.
#include <foundation/crypto/crypto.hpp>

namespace foundation::crypto::interfaces {

ICryptoProvider::~ICryptoProvider() = default;
IDigestEngine::~IDigestEngine() = default;
ICryptoPRNG::~ICryptoPRNG() = default;
IVerifier::~IVerifier() = default;

}  // namespace foundation::crypto::interfaces
