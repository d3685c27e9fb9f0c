// X509Certificate::Impl: the parsed certificate behind every X509Certificate
// value. It is immutable after construction, so copies share it freely
// between threads.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates {

// Internal to the service, although nested in an exported class.
struct __attribute__((visibility("hidden"))) X509Certificate::Impl {
  detail::X509Ptr x509;            // owns one reference
  std::vector<unsigned char> der;  // the encoding as parsed
  std::string sha256Fingerprint;   // upper-case hex of SHA-256(der)

  // The answer of isSelfSigned, worked out once: it costs a signature check
  // and trust anchors are asked on every verification.
  bool selfSigned() const;

 private:
  mutable std::once_flag selfSignedOnce_;
  mutable bool selfSigned_ = false;
};

// The implementation behind `certificate`, null when it is empty.
const X509Certificate::Impl* certificateImpl(const X509Certificate& certificate) noexcept;

namespace detail {

// The implementation of a non-empty certificate; throws
// X509CertificateException naming `operation` for an empty one.
const X509Certificate::Impl& requireImpl(const X509Certificate& certificate, const char* operation);

// A certificate that takes over `x509` (one reference). It is encoded and
// parsed anew from that encoding (a parse the certificate cache usually
// spares), so that the value holds exactly the bytes it was parsed from.
X509Certificate certificateFromX509(X509Ptr x509);

// Builds certificates around parsed objects; X509Certificate's friend.
struct __attribute__((visibility("hidden"))) CertificateAccess {
  static X509Certificate of(std::shared_ptr<const X509Certificate::Impl> impl) noexcept;
  // A certificate that takes over `x509` (one reference) without parsing it
  // again: its encoding and fingerprint are worked out from the object. For
  // certificates that OpenSSL read itself (the system directory's).
  static X509Certificate sharing(X509Ptr x509);
};

}  // namespace detail
}  // namespace foundation::certificates
