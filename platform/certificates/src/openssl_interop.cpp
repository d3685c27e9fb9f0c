/*
 * Bridges the certificate and trust store classes to raw OpenSSL handles. Borrowing hands out the
 * pointer held by the certificate without a new reference, while wrapping takes a reference of its
 * own; the store functions forward to the trust store's content.
 */
#include <foundation/certificates/certificates_by_subject.hpp>
#include <foundation/certificates/openssl_interop.hpp>

#include "certificate_impl.hpp"
#include "trust_store_impl.hpp"

namespace foundation::certificates::interop {

// The result must not be freed and is null when the certificate has no content.
X509* borrowX509(const X509Certificate& certificate) noexcept {
  const X509Certificate::Impl* impl = certificateImpl(certificate);
  return impl != nullptr ? impl->x509.get() : nullptr;
}

X509Certificate fromX509(X509* x509) {
  if (x509 == nullptr) {
    throw X509CertificateException("No certificate");
  }
  // The caller keeps its own reference and still has to free it.
  if (X509_up_ref(x509) != 1) {
    throw X509CertificateException("Cannot share the certificate");
  }
  // The new reference belongs to the pointer from here on.
  return detail::certificateFromX509(detail::X509Ptr(x509));
}

std::shared_ptr<X509_STORE> x509Store(const TrustStore& trustStore) {
  return trustStoreContent(trustStore).x509Store();
}

std::vector<X509Certificate> certificatesWithSubject(const TrustStore& trustStore,
                                                     const X509_NAME* subject) {
  if (subject == nullptr) {
    return {};
  }
  return trustStoreContent(trustStore).withSubject(subject);
}

}  // namespace foundation::certificates::interop
