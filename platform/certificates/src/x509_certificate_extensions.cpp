// X509Certificate: certificate policies and extended key usages.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>

#include "certificate_impl.hpp"
#include "object_text.hpp"

namespace foundation::certificates {
namespace detail {

std::string dottedOid(const ASN1_OBJECT* object) {
  // First ask for the length, then write; OBJ_obj2txt counts without the NUL.
  const int length = OBJ_obj2txt(nullptr, 0, object, 1);
  if (length <= 0 || length == INT_MAX) {
    ERR_clear_error();
    throw X509CertificateException("Object identifier cannot be written as text");
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  if (OBJ_obj2txt(text.data(), length + 1, object, 1) != length) {
    ERR_clear_error();
    throw X509CertificateException("Object identifier cannot be written as text");
  }
  text.resize(static_cast<std::size_t>(length));
  return text;
}

namespace {

// The decoded extension `nid`, or null when the certificate lacks it. Throws
// when the extension is present but does not decode, or occurs twice: an
// ambiguous certificate gives no answer rather than one of its two.
void* decodedExtension(const X509Certificate& certificate, int nid, const char* what) {
  const X509Certificate::Impl& impl = requireImpl(certificate, what);
  int critical = 0;
  void* decoded = X509_get_ext_d2i(impl.x509.get(), nid, &critical, nullptr);
  if (decoded == nullptr && critical != -1) {
    ERR_clear_error();
    throw X509CertificateException(critical == -2
                                       ? std::string("Certificate repeats the extension to ") + what
                                       : std::string("Malformed extension, cannot ") + what);
  }
  return decoded;
}

}  // namespace
}  // namespace detail

std::vector<std::string> X509Certificate::getPolicies() const {
  // X509_get_ext_d2i hands over the decoded extension.
  detail::CertificatePoliciesPtr policies(static_cast<CERTIFICATEPOLICIES*>(
      detail::decodedExtension(*this, NID_certificate_policies, "read the certificate policies")));
  std::vector<std::string> oids;
  if (!policies) {
    return oids;
  }
  for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
    const POLICYINFO* info = sk_POLICYINFO_value(policies.get(), i);
    oids.push_back(detail::dottedOid(info->policyid));
  }
  return oids;
}

std::vector<std::string> X509Certificate::getExtendedKeyUsages() const {
  detail::ExtendedKeyUsagePtr usages(static_cast<EXTENDED_KEY_USAGE*>(
      detail::decodedExtension(*this, NID_ext_key_usage, "read the extended key usages")));
  std::vector<std::string> oids;
  if (!usages) {
    return oids;
  }
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    oids.push_back(detail::dottedOid(sk_ASN1_OBJECT_value(usages.get(), i)));
  }
  return oids;
}

}  // namespace foundation::certificates
