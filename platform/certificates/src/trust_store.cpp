#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <utility>

#include "certificate_impl.hpp"
#include "crl_parsing.hpp"
#include "openssl_errors.hpp"
#include "trust_store_impl.hpp"

namespace foundation::certificates {
namespace {

const std::shared_ptr<TrustStore::Impl>& emptyContent() {
  static const auto empty = std::make_shared<TrustStore::Impl>();
  return empty;
}

// Copy-on-write: the content is changed in place only while this store
// alone holds it and nothing was derived from it.
TrustStore::Impl& writableContent(std::shared_ptr<TrustStore::Impl>& impl) {
  if (!impl || impl.use_count() != 1 || impl->sealed()) {
    impl = std::make_shared<TrustStore::Impl>(impl ? *impl : *emptyContent());
  }
  return *impl;
}

}  // namespace

TrustStore::Impl::Impl(const Impl& other)
    : certificates(other.certificates),
      fingerprints(other.fingerprints),
      partialChainAnchors(other.partialChainAnchors),
      crls(other.crls) {}

void TrustStore::Impl::add(const X509Certificate& certificate, bool callerAdded) {
  const std::string& fingerprint = certificateImpl(certificate)->sha256Fingerprint;
  if (fingerprints.count(fingerprint) != 0) {
    return;
  }
  const bool anchor = callerAdded && !certificate.isSelfSigned();
  // Room first, so that a failure leaves the content as it was.
  certificates.reserve(certificates.size() + 1);
  if (anchor) {
    partialChainAnchors.reserve(partialChainAnchors.size() + 1);
  }
  fingerprints.insert(fingerprint);
  certificates.push_back(certificate);
  if (anchor) {
    partialChainAnchors.push_back(certificate);
  }
}

std::shared_ptr<X509_STORE> TrustStore::Impl::x509Store() const {
  std::call_once(storeOnce_, [this] {
    sealed_.store(true, std::memory_order_release);
    detail::X509StorePtr store(X509_STORE_new());
    if (!store) {
      throw CertificateException(detail::withOpenSSLErrors("Cannot create X509_STORE"));
    }
    for (const X509Certificate& certificate : certificates) {
      // X509_STORE_add_cert takes its own reference.
      if (X509_STORE_add_cert(store.get(), certificateImpl(certificate)->x509.get()) != 1) {
        throw CertificateException(detail::withOpenSSLErrors("Cannot fill X509_STORE"));
      }
    }
    for (const auto& crl : crls) {
      if (X509_STORE_add_crl(store.get(), crl.get()) != 1) {
        throw CertificateException(detail::withOpenSSLErrors("Cannot fill X509_STORE"));
      }
    }
    store_ = std::shared_ptr<X509_STORE>(store.release(), X509_STORE_free);
  });
  return store_;
}

std::shared_ptr<TrustStore::Impl> TrustStore::Impl::withBundle(
    const std::shared_ptr<const detail::SystemBundle>& bundle) const {
  const auto derive = [this, &bundle] {
    auto derived = std::make_shared<Impl>(*this);
    for (const X509Certificate& certificate : bundle->certificates) {
      derived->add(certificate, false);
    }
    return derived;
  };
  std::call_once(bundleOnce_, [&] {
    sealed_.store(true, std::memory_order_release);
    derived_ = derive();
    derivedBundle_ = bundle;
  });
  if (derivedBundle_ == bundle) {
    return derived_;
  }
  return derive();
}

const TrustStore::Impl& trustStoreContent(const TrustStore& trustStore) noexcept {
  const TrustStore::Impl* impl = trustStoreImpl(trustStore);
  return impl != nullptr ? *impl : *emptyContent();
}

const TrustStore::Impl* trustStoreImpl(const TrustStore& trustStore) noexcept {
  return trustStore.impl_.get();
}

TrustStore::TrustStore() : impl_(emptyContent()) {}
TrustStore::TrustStore(const TrustStore&) = default;
TrustStore::TrustStore(TrustStore&&) noexcept = default;
TrustStore& TrustStore::operator=(const TrustStore&) = default;
TrustStore& TrustStore::operator=(TrustStore&&) noexcept = default;
TrustStore::~TrustStore() = default;

bool TrustStore::empty() const noexcept { return size() == 0; }

std::size_t TrustStore::size() const noexcept {
  return trustStoreContent(*this).certificates.size();
}

void TrustStore::addCertificate(const X509Certificate& certificate) {
  if (certificate.empty()) {
    throw X509CertificateException("Cannot add a certificate without content to a trust store");
  }
  writableContent(impl_).add(certificate, true);
}

void TrustStore::addSystemCertificates(Usage usage, bool failIfUnavailable) {
  if (usage != Usage::CodeSigning) {
    throw CertificateException("Unsupported trust store usage " +
                               std::to_string(static_cast<std::int32_t>(usage)));
  }
  const auto bundle = detail::systemBundle();
  if (bundle->certificates.empty()) {
    if (failIfUnavailable) {
      throw CertificateException("No system CA certificates in \"" + bundle->file + "\" or \"" +
                                 bundle->directories + "\"");
    }
    return;
  }
  impl_ = trustStoreContent(*this).withBundle(bundle);
}

void TrustStore::addCRL(const std::vector<unsigned char>& pemOrDer) {
  auto crls = detail::parseCrls(pemOrDer);
  auto& content = writableContent(impl_).crls;
  content.insert(content.end(), crls.begin(), crls.end());
}

std::vector<X509Certificate> TrustStore::getCertificates() const {
  return trustStoreContent(*this).certificates;
}

}  // namespace foundation::certificates
