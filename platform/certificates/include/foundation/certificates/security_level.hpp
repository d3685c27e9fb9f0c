// The cryptographic strength a validated path must have.
#pragma once

#include <cstdint>
#include <foundation/certificates/certificates.hpp>

namespace foundation::certificates {

// PathSecurityLevel: OpenSSL's authentication security level for the path.
// Default checks no key size or signature digest. Level2 refuses, anywhere
// on the path, RSA, DSA and DH keys below 2048 bits and EC keys below 224
// bits, and signatures made with SHA-1 or MD5 on every certificate but the
// trust anchor, whose self-signature vouches for nothing.
enum class PathSecurityLevel : std::int32_t { Default = 0, Level2 = 2 };

// withPathSecurityLevel: `options` with the path security level `level`; a
// path that misses it gives PolicyViolation with OpenSSL's text ("EE
// certificate key too weak", "CA certificate key too weak", "CA signature
// digest algorithm too weak"). Options made by the constructor have
// Default.
FOUNDATION_CERTIFICATES_API CertificateValidationOptions
withPathSecurityLevel(CertificateValidationOptions options, PathSecurityLevel level) noexcept;

FOUNDATION_CERTIFICATES_API PathSecurityLevel
getPathSecurityLevel(const CertificateValidationOptions& options) noexcept;

}  // namespace foundation::certificates
