// X509Certificate: subject and issuer names.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <foundation/certificates/issuer_name.hpp>
#include <unordered_set>

#include "certificate_impl.hpp"
#include "object_text.hpp"
#include "openssl_errors.hpp"

namespace foundation::certificates {
namespace {

// The short name of an attribute type ("CN"), or its dotted OID when OpenSSL
// has no name for it.
std::string attributeName(const ASN1_OBJECT* type) {
  const int nid = OBJ_obj2nid(type);
  if (nid != NID_undef) {
    const char* shortName = OBJ_nid2sn(nid);
    if (shortName != nullptr) {
      return shortName;
    }
  }
  return detail::dottedOid(type);
}

std::string utf8Value(const ASN1_STRING* value) {
  unsigned char* raw = nullptr;
  const int length = ASN1_STRING_to_UTF8(&raw, value);
  detail::OpenSSLBytesPtr owned(raw);  // ASN1_STRING_to_UTF8 allocated it
  if (length < 0) {
    throw X509CertificateException(
        detail::withOpenSSLErrors("Subject attribute value cannot be converted to UTF-8"));
  }
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

std::string onelineName(const X509_NAME* name) {
  detail::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
    throw X509CertificateException(detail::withOpenSSLErrors("Cannot print name"));
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);  // borrowed from the BIO
  return std::string(data, static_cast<std::size_t>(length));
}

// Attributes that occur more than once (in one multi-valued RDN or in
// several RDNs) are left out of the map altogether, so a pattern that names
// such an attribute never matches an ambiguous name.
std::unordered_map<std::string, std::string> attributesOf(const X509_NAME* subject) {
  std::unordered_map<std::string, std::string> attributes;
  std::unordered_set<std::string> repeated;
  for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    std::string name = attributeName(X509_NAME_ENTRY_get_object(entry));
    std::string value = utf8Value(X509_NAME_ENTRY_get_data(entry));
    if (repeated.count(name) != 0) {
      continue;
    }
    if (attributes.count(name) != 0) {
      attributes.erase(name);
      repeated.insert(std::move(name));
      continue;
    }
    attributes.emplace(std::move(name), std::move(value));
  }
  return attributes;
}

}  // namespace

std::unordered_map<std::string, std::string> X509Certificate::getSubjectNameAsRDNs() const {
  return attributesOf(
      X509_get_subject_name(detail::requireImpl(*this, "read the subject").x509.get()));
}

std::unordered_map<std::string, std::string> getIssuerNameAsRDNs(
    const X509Certificate& certificate) {
  return attributesOf(
      X509_get_issuer_name(detail::requireImpl(certificate, "read the issuer").x509.get()));
}

std::string X509Certificate::getSubjectName() const {
  return onelineName(
      X509_get_subject_name(detail::requireImpl(*this, "read the subject").x509.get()));
}

std::string X509Certificate::getIssuerName() const {
  return onelineName(
      X509_get_issuer_name(detail::requireImpl(*this, "read the issuer").x509.get()));
}

}  // namespace foundation::certificates
