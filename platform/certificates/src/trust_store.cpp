#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <utility>

#include "certificate_impl.hpp"
#include "crl_parsing.hpp"
#include "openssl_errors.hpp"
#include "system_directory.hpp"
#include "trust_store_impl.hpp"

namespace foundation::certificates {
namespace {

// The static reference keeps the use count above one for any store that holds this content, so
// writableContent copies it and the shared empty content never changes.
const std::shared_ptr<TrustStore::Impl>& emptyContent() {
  static const auto empty = std::make_shared<TrustStore::Impl>();
  return empty;
}

// Copy-on-write: the content is changed in place only while this store
// alone holds it and nothing was derived from it.
TrustStore::Impl& writableContent(std::shared_ptr<TrustStore::Impl>& impl) {
  // A moved-from store has no content and starts from the empty one. Content that is also another
  // content's remembered derivation has a use count above one and is copied too. Sealed content is
  // copied even with a single holder, because its X509_STORE or derived content would not show the
  // change.
  if (!impl || impl.use_count() != 1 || impl->sealed()) {
    impl = std::make_shared<TrustStore::Impl>(impl ? *impl : *emptyContent());
  }
  return *impl;
}

}  // namespace

// The once flags, the seal, the X509_STORE and the derived content are left out on purpose: the
// copy starts unsealed, may be changed, and builds its own when asked.
TrustStore::Impl::Impl(const Impl& other)
    : certificates(other.certificates),
      fingerprints(other.fingerprints),
      partialChainAnchors(other.partialChainAnchors),
      crls(other.crls),
      systemDirectory(other.systemDirectory) {}

void TrustStore::Impl::add(const X509Certificate& certificate, bool callerAdded) {
  const std::string& fingerprint = certificateImpl(certificate)->sha256Fingerprint;
  // The first addition of a certificate counts: adding it again changes neither the list nor the
  // anchors.
  if (fingerprints.count(fingerprint) != 0) {
    return;
  }
  // A certificate the caller adds that is not self-signed, such as an intermediate, is also listed
  // as a partial chain anchor. Certificates from the system bundle come with callerAdded false and
  // are not.
  const bool anchor = callerAdded && !certificate.isSelfSigned();
  // Room first, so that a failure leaves the content as it was.
  certificates.reserve(certificates.size() + 1);
  if (anchor) {
    partialChainAnchors.reserve(partialChainAnchors.size() + 1);
  }
  // The set has no room reserved, so its insert goes first: if it throws, neither list has changed
  // yet.
  fingerprints.insert(fingerprint);
  certificates.push_back(certificate);
  if (anchor) {
    partialChainAnchors.push_back(certificate);
  }
}

namespace {

STACK_OF(X509_CRL) * noCrls(const X509_STORE_CTX*, const X509_NAME*) { return nullptr; }

}  // namespace

std::shared_ptr<X509_STORE> TrustStore::Impl::x509Store() const {
  std::call_once(storeOnce_, [this] {
    sealed_.store(true, std::memory_order_release);
    detail::X509StorePtr store(X509_STORE_new());
    if (!store) {
      throw CertificateException(detail::withOpenSSLErrors("Cannot create X509_STORE"));
    }
    const auto addCertificate = [&store](X509* x509) {
      // X509_STORE_add_cert takes its own reference.
      if (X509_STORE_add_cert(store.get(), x509) != 1) {
        throw CertificateException(detail::withOpenSSLErrors("Cannot fill X509_STORE"));
      }
    };
    for (const X509Certificate& certificate : certificates) {
      addCertificate(certificateImpl(certificate)->x509.get());
    }
    if (systemDirectory != nullptr) {
      // OpenSSL asks a lookup only for subjects of which the store holds no
      // certificate yet. The directory's certificates that share a subject
      // with one of the store's own go in now, so that a path may still end
      // at them, as when the whole directory was read.
      for (const X509Certificate& certificate : certificates) {
        for (X509* x509 : systemDirectory->load(
                 X509_get_subject_name(certificateImpl(certificate)->x509.get()))) {
          addCertificate(x509);
        }
      }
      systemDirectory->attachTo(store.get());
    }
    // No CRL is looked up in the store, neither the content's nor any of
    // the system directory: each validation is handed the newest CRL of
    // each issuer from all its sources (crl_selection.hpp), and an older
    // one found here could stand in for a newer one that is not usable.
    X509_STORE_set_lookup_crls(store.get(), noCrls);
    store_ = std::shared_ptr<X509_STORE>(store.release(), X509_STORE_free);
  });
  return store_;
}

std::shared_ptr<TrustStore::Impl> TrustStore::Impl::withSystem(
    const std::shared_ptr<const detail::SystemCertificates>& system) const {
  // Works on a copy, so stores that hold this content do not see the system certificates appear.
  const auto derive = [this, &system] {
    auto derived = std::make_shared<Impl>(*this);
    for (const X509Certificate& certificate : system->bundle) {
      derived->add(certificate, false);
    }
    if (system->directory != nullptr && system->directory != systemDirectory) {
      // A second directory (the environment changed in between): both are
      // looked up, through one object over both lists.
      derived->systemDirectory =
          systemDirectory == nullptr
              ? system->directory
              : &detail::systemDirectory(systemDirectory->directories() + ":" +
                                         system->directory->directories());
    }
    return derived;
  };
  // The first system certificates asked for are remembered with their derived content. Every
  // default-constructed store starts from the one empty content, so those that add the system
  // certificates first all get the same derived content, and with it one X509_STORE. The seal
  // keeps this content from changing underneath the remembered copy.
  std::call_once(systemOnce_, [&] {
    sealed_.store(true, std::memory_order_release);
    derived_ = derive();
    derivedSystem_ = system;
  });
  // Compares pointers, which is enough because systemCertificates returns the same object for the
  // same locations once something was found. For any other object the content is derived anew on
  // each call and not remembered.
  if (derivedSystem_ == system) {
    return derived_;
  }
  return derive();
}

// Looks for the very same object first, which needs no comparison of contents, and then for an
// equal certificate held in another X509 object. A pointer into the content's own list is valid
// only while this content lives and is not changed.
const X509Certificate* TrustStore::Impl::find(X509* x509) const {
  for (const X509Certificate& certificate : certificates) {
    if (certificateImpl(certificate)->x509.get() == x509) {
      return &certificate;
    }
  }
  for (const X509Certificate& certificate : certificates) {
    if (X509_cmp(certificateImpl(certificate)->x509.get(), x509) == 0) {
      return &certificate;
    }
  }
  return systemDirectory != nullptr ? systemDirectory->find(x509) : nullptr;
}

std::vector<X509Certificate> TrustStore::Impl::withSubject(const X509_NAME* subject) const {
  std::vector<X509Certificate> found;
  for (const X509Certificate& certificate : certificates) {
    // X509_NAME_cmp compares the canonical form of names, so differences in letter case or
    // repeated spaces do not prevent a match.
    if (X509_NAME_cmp(X509_get_subject_name(certificateImpl(certificate)->x509.get()), subject) ==
        0) {
      found.push_back(certificate);
    }
  }
  if (systemDirectory != nullptr) {
    for (X509Certificate& certificate : systemDirectory->withSubject(subject)) {
      // The directory may hold a certificate that was also added directly; its fingerprint is then
      // known and it is listed once.
      if (fingerprints.count(certificateImpl(certificate)->sha256Fingerprint) == 0) {
        found.push_back(std::move(certificate));
      }
    }
  }
  return found;
}

// Reads the whole directory on the first call, unlike withSubject, which reads the files of one
// subject.
std::vector<X509Certificate> TrustStore::Impl::all() const {
  std::vector<X509Certificate> listed = certificates;
  if (systemDirectory != nullptr) {
    for (X509Certificate& certificate : systemDirectory->all()) {
      if (fingerprints.count(certificateImpl(certificate)->sha256Fingerprint) == 0) {
        listed.push_back(std::move(certificate));
      }
    }
  }
  return listed;
}

// A moved-from store has a null impl_ and reads as empty here.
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

// Answers without reading the directory: a hashed directory counts as content by its presence.
bool TrustStore::empty() const noexcept {
  const Impl& content = trustStoreContent(*this);
  return content.certificates.empty() && content.systemDirectory == nullptr;
}

std::size_t TrustStore::size() const noexcept {
  const Impl& content = trustStoreContent(*this);
  try {
    // Counts by building the full list, because directory certificates that are also held directly
    // must not count twice.
    return content.all().size();
  } catch (...) {
    // The directory could not be read in full: what is known for certain.
    return content.certificates.size();
  }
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
  const auto system = detail::systemCertificates();
  if (system->empty()) {
    if (failIfUnavailable) {
      throw CertificateException("No system CA certificates in \"" + system->file + "\" or \"" +
                                 system->directories + "\"");
    }
    return;
  }
  // Replaces this store's content and leaves the old one to any stores that share it.
  impl_ = trustStoreContent(*this).withSystem(system);
}

void TrustStore::addCRL(const std::vector<unsigned char>& pemOrDer) {
  // Parsed before the content is touched, so input that makes the parser throw leaves the store as
  // it was.
  auto crls = detail::parseCrls(pemOrDer);
  auto& content = writableContent(impl_).crls;
  content.insert(content.end(), crls.begin(), crls.end());
}

std::vector<X509Certificate> TrustStore::getCertificates() const {
  return trustStoreContent(*this).all();
}

}  // namespace foundation::certificates
