// TrustStore::Impl: the content of a trust store. Shared by copies and
// changed in place only while one TrustStore alone holds it and nothing has
// been derived from it; otherwise a change works on a copy.
#pragma once

#include <atomic>
#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "openssl_ptr.hpp"
#include "system_certificates.hpp"

namespace foundation::certificates {

// Internal to the service, although nested in an exported class.
struct __attribute__((visibility("hidden"))) TrustStore::Impl {
  Impl() = default;
  // A copy of the content only; the derived objects are rebuilt on demand.
  Impl(const Impl& other);
  Impl& operator=(const Impl&) = delete;

  std::vector<X509Certificate> certificates;     // insertion order, no duplicates
  std::unordered_set<std::string> fingerprints;  // of `certificates`
  // Certificates the caller added that are not self-signed. They are trust
  // anchors in their own right (a path may end at one), which the system
  // bundle's certificates never are unless self-signed.
  std::vector<X509Certificate> partialChainAnchors;
  std::vector<std::shared_ptr<X509_CRL>> crls;  // immutable once added
  // The system's hashed certificate directory, whose certificates belong to
  // this content without being listed in `certificates`: they are looked up
  // by subject when needed. Null when none was added.
  const detail::SystemDirectory* systemDirectory = nullptr;

  // Appends `certificate` unless it is already present.
  void add(const X509Certificate& certificate, bool callerAdded);

  // The X509_STORE for this content, built on first use and then shared.
  std::shared_ptr<X509_STORE> x509Store() const;

  // This content with the system certificates: the bundle's certificates
  // appended, or the hashed directory looked up. The first system
  // certificates asked for are remembered, so copies of one store that each
  // add them share one derived content (and its X509_STORE).
  std::shared_ptr<Impl> withSystem(
      const std::shared_ptr<const detail::SystemCertificates>& system) const;

  // The certificate of this content that is `x509` (the same object, or the
  // same encoding): one of `certificates` or of the system directory. Null
  // when `x509` is not in the content.
  const X509Certificate* find(X509* x509) const;

  // The certificates whose subject is `subject`: those of `certificates` in
  // their order, then those of the system directory that are not among them.
  std::vector<X509Certificate> withSubject(const X509_NAME* subject) const;

  // Every certificate: `certificates`, then those of the system directory
  // that are not among them (which reads the whole directory).
  std::vector<X509Certificate> all() const;

  // True once something was derived from this content; it is then never
  // changed in place.
  bool sealed() const noexcept { return sealed_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<bool> sealed_{false};
  mutable std::once_flag storeOnce_;
  mutable std::shared_ptr<X509_STORE> store_;
  mutable std::once_flag systemOnce_;
  mutable std::shared_ptr<const detail::SystemCertificates> derivedSystem_;
  mutable std::shared_ptr<Impl> derived_;
};

// The implementation behind `trustStore`; never null (an empty content for
// a moved-from store).
const TrustStore::Impl& trustStoreContent(const TrustStore& trustStore) noexcept;

}  // namespace foundation::certificates
