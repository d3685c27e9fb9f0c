#include "system_directory.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <map>
#include <new>
#include <unordered_set>

#include "certificate_impl.hpp"
#include "openssl_errors.hpp"
#include "system_files.hpp"

namespace foundation::certificates::detail {
namespace {

// The trust stores' lookup: certificates of `subject` from the directory the
// lookup's data names, put into the trust store's X509_STORE (which then
// finds them without asking again) and handed back as OpenSSL's own lookups
// do. A C callback: nothing may escape it.
int certificatesBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* subject,
                          X509_OBJECT* found) {
  if (type != X509_LU_X509 || subject == nullptr || found == nullptr) {
    return 0;  // CRLs come from the trust store alone
  }
  const auto* directory = static_cast<const SystemDirectory*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (directory == nullptr || store == nullptr) {
    return 0;
  }
  std::vector<X509*> certificates;
  try {
    certificates = directory->load(subject);
  } catch (...) {
    return 0;
  }
  if (certificates.empty()) {
    return 0;
  }
  for (X509* x509 : certificates) {
    // Takes a reference of its own; a certificate already there is kept.
    if (X509_STORE_add_cert(store, x509) != 1) {
      return 0;
    }
  }
  // OpenSSL's lookups answer with a borrowed certificate, of which the caller
  // takes its own reference: the reference X509_OBJECT_set1_X509 takes is
  // given back at once. Both stores keep the certificate alive meanwhile.
  if (X509_OBJECT_set1_X509(found, certificates.front()) != 1) {
    return 0;
  }
  X509_free(certificates.front());
  return 1;
}

X509_LOOKUP_METHOD* lookupMethod() {
  // Made once and never freed: every trust store's X509_STORE refers to it
  // until it is freed, in whatever order that happens at exit.
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("system certificate directory");
    if (made == nullptr || X509_LOOKUP_meth_set_get_by_subject(made, certificatesBySubject) != 1) {
      throw std::bad_alloc();
    }
    return made;
  }();
  return method;
}

// Appends every certificate of one file, read as X509_LOOKUP_hash_dir reads
// it (PEM, up to the first block that does not parse), to `store`.
void addFile(X509_STORE* store, const std::string& text, std::vector<X509Ptr>& read) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
    return;
  }
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    throw std::bad_alloc();
  }
  while (X509Ptr x509{PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store, x509.get()) != 1) {
      break;
    }
    read.push_back(std::move(x509));
  }
  ERR_clear_error();  // the end of the file reads as a failed block
}

}  // namespace

SystemDirectory::SystemDirectory(std::string directories)
    : directories_(std::move(directories)), store_(X509_STORE_new()) {
  X509_LOOKUP* lookup =
      store_ ? X509_STORE_add_lookup(store_.get(), X509_LOOKUP_hash_dir()) : nullptr;
  if (lookup == nullptr ||
      X509_LOOKUP_add_dir(lookup, directories_.c_str(), X509_FILETYPE_PEM) != 1) {
    throw CertificateException(withOpenSSLErrors("Cannot look up the system certificates"));
  }
}

std::vector<X509*> SystemDirectory::load(const X509_NAME* subject) const {
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store_.get(), nullptr, nullptr) != 1) {
    throw std::bad_alloc();
  }
  ERR_set_mark();  // a subject without a file is an answer, not an error to keep
  openssl::OwnedX509Stack certificates(X509_STORE_CTX_get1_certs(context.get(), subject));
  ERR_pop_to_mark();
  std::vector<X509*> borrowed;
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    borrowed.push_back(sk_X509_value(certificates.get(), i));  // store_ keeps a reference
  }
  return borrowed;
}

const X509Certificate& SystemDirectory::value(X509* x509) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = values_.find(x509);
  if (found != values_.end()) {
    return found->second;
  }
  if (X509_up_ref(x509) != 1) {
    throw std::bad_alloc();
  }
  X509Certificate certificate = CertificateAccess::sharing(X509Ptr(x509));
  return values_.emplace(x509, std::move(certificate)).first->second;
}

std::vector<X509Certificate> SystemDirectory::withSubject(const X509_NAME* subject) const {
  std::vector<X509Certificate> certificates;
  for (X509* x509 : load(subject)) {
    certificates.push_back(value(x509));
  }
  return certificates;
}

const X509Certificate* SystemDirectory::find(X509* x509) const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(x509);
    if (found != values_.end()) {
      return &found->second;
    }
  }
  for (X509* candidate : load(X509_get_subject_name(x509))) {
    if (X509_cmp(candidate, x509) == 0) {
      return &value(candidate);
    }
  }
  return nullptr;
}

std::vector<X509Certificate> SystemDirectory::all() const {
  std::call_once(allOnce_, [this] {
    std::vector<X509Certificate> certificates;
    std::unordered_set<const X509*> listed;
    for (const std::string& directory : splitDirectories(directories_)) {
      for (const std::string& name : hashedNames(directory)) {
        std::vector<X509Ptr> read;
        addFile(store_.get(), readSmallFile(directory + "/" + name, kMaxDirectoryFileBytes), read);
        for (const X509Ptr& x509 : read) {
          // The store's own object: the one read before, when it was.
          for (X509* kept : load(X509_get_subject_name(x509.get()))) {
            if (X509_cmp(kept, x509.get()) == 0) {
              if (listed.insert(kept).second) {
                certificates.push_back(value(kept));
              }
              break;
            }
          }
        }
      }
    }
    all_ = std::move(certificates);
  });
  return all_;
}

void SystemDirectory::attachTo(X509_STORE* store) const {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, lookupMethod());
  if (lookup == nullptr ||
      X509_LOOKUP_set_method_data(lookup, const_cast<SystemDirectory*>(this)) != 1) {
    throw CertificateException(withOpenSSLErrors("Cannot look up the system certificates"));
  }
}

const SystemDirectory& systemDirectory(const std::string& directories) {
  // Never destroyed, like the directory objects it holds (see the header).
  static auto* const mutex = new std::mutex;
  static auto* const made = new std::map<std::string, std::unique_ptr<SystemDirectory>>;
  const std::lock_guard<std::mutex> lock(*mutex);
  auto& directory = (*made)[directories];
  if (!directory) {
    directory = std::make_unique<SystemDirectory>(directories);
  }
  return *directory;
}

}  // namespace foundation::certificates::detail
