// SystemDirectory: the system's hashed certificate directories, searched by
// subject only when a path needs a certificate of that subject.
//
// OpenSSL's own lookup (X509_LOOKUP_hash_dir) does the searching, in a store
// of this object that keeps every certificate it has read, so each file is
// read and parsed once per process. Trust stores reach it through a lookup
// of their own (attachTo) that asks for certificates only: CRLs still come
// only from the trust store itself, as when the system certificates were
// read in full.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <foundation/certificates/certificates.hpp>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {

class SystemDirectory {
 public:
  // `directories`: a ':'-separated list, as SSL_CERT_DIR holds it.
  explicit SystemDirectory(std::string directories);
  SystemDirectory(const SystemDirectory&) = delete;
  SystemDirectory& operator=(const SystemDirectory&) = delete;

  const std::string& directories() const noexcept { return directories_; }

  // The directory certificates whose subject is `subject`; the files of its
  // hash are read on the first ask. Each certificate is the same value on
  // every call.
  std::vector<X509Certificate> withSubject(const X509_NAME* subject) const;

  // The directory certificate that is `x509` (the same object, or the same
  // encoding), or null. The pointer stays valid for the process.
  const X509Certificate* find(X509* x509) const;

  // Every certificate of the directories, in the order of their file names,
  // without duplicates: the whole directory is read on the first call.
  std::vector<X509Certificate> all() const;

  // Adds to `store` a lookup of certificates by subject in this directory.
  // The lookup refers to this object, which therefore lives as long as the
  // process (systemDirectory). Throws CertificateException.
  void attachTo(X509_STORE* store) const;

  // The certificates of `subject` in this object's store, borrowed: the
  // store holds them for the process.
  std::vector<X509*> load(const X509_NAME* subject) const;

 private:
  // The one value of `x509`, made on first use; `x509` is one of load's.
  const X509Certificate& value(X509* x509) const;

  std::string directories_;
  openssl::UniquePtr<X509_STORE> store_;  // with the hash_dir lookup over `directories_`
  mutable std::mutex mutex_;
  mutable std::unordered_map<const X509*, X509Certificate> values_;  // under mutex_
  mutable std::once_flag allOnce_;
  mutable std::vector<X509Certificate> all_;
};

// The directory object for `directories`, made once per process for each
// distinct list and never destroyed (the X509_STOREs that refer to it may be
// freed in any order at exit).
const SystemDirectory& systemDirectory(const std::string& directories);

}  // namespace foundation::certificates::detail
