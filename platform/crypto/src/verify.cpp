// foundation::crypto::verify: a signature check through a verifier and the
// algorithm of a digest engine.
#include <foundation/crypto/crypto.hpp>

namespace foundation::crypto {

// The status and any exception come from the verifier and pass through unchanged; the engine is
// handed on without being used here.
utils::SignatureVerificationStatus verify(const std::vector<unsigned char>& data,
                                          const std::vector<unsigned char>& signature,
                                          interfaces::IVerifier& verifier,
                                          interfaces::IDigestEngine& digest) {
  return verifier.verify(data, signature, digest);
}

// The verifier reads from the stream's current position, so a caller who has already read from it
// must rewind first.
utils::SignatureVerificationStatus verify(std::istream& data,
                                          const std::vector<unsigned char>& signature,
                                          interfaces::IVerifier& verifier,
                                          interfaces::IDigestEngine& digest) {
  return verifier.verify(data, signature, digest);
}

// The parameter types equal those of the buffer overload of verify, so only the different name
// tells a finished digest from data still to be hashed.
utils::SignatureVerificationStatus verifyDigest(const std::vector<unsigned char>& dataDigest,
                                                const std::vector<unsigned char>& signature,
                                                interfaces::IVerifier& verifier,
                                                interfaces::IDigestEngine& digest) {
  return verifier.verifyDigest(dataDigest, signature, digest);
}

}  // namespace foundation::crypto
