// The exception hierarchy of the crypto service.
#include <foundation/crypto/utils.hpp>

namespace foundation::crypto::utils {

Exception::Exception(const std::string& message) : std::runtime_error(message) {}

InvalidKey::InvalidKey(const std::string& message) : Exception(message) {}

CouldNotComputeDigest::CouldNotComputeDigest(const std::string& message) : Exception(message) {}

}  // namespace foundation::crypto::utils
