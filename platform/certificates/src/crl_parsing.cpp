#include "crl_parsing.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <foundation/certificates/certificates.hpp>

#include "openssl_errors.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {
namespace {

std::shared_ptr<X509_CRL> shared(X509CrlPtr crl) {
  return std::shared_ptr<X509_CRL>(crl.release(), X509_CRL_free);
}

}  // namespace

std::vector<std::shared_ptr<X509_CRL>> parseCrls(const std::vector<unsigned char>& pemOrDer) {
  if (pemOrDer.empty() || pemOrDer.size() > static_cast<std::size_t>(INT_MAX)) {
    throw CertificateException("CRL is empty or too large");
  }
  std::vector<std::shared_ptr<X509_CRL>> crls;
  // DER first: a DER CRL starts with a SEQUENCE tag, PEM text never does.
  if (pemOrDer.front() == 0x30) {
    const unsigned char* cursor = pemOrDer.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(pemOrDer.size())));
    if (!crl) {
      throw CertificateException(withOpenSSLErrors("Malformed CRL"));
    }
    if (cursor != pemOrDer.data() + pemOrDer.size()) {
      throw CertificateException("DER CRL is followed by trailing bytes");
    }
    crls.push_back(shared(std::move(crl)));
    return crls;
  }
  BioPtr bio(BIO_new_mem_buf(pemOrDer.data(), static_cast<int>(pemOrDer.size())));
  if (!bio) {
    throw CertificateException(withOpenSSLErrors("Cannot read CRL"));
  }
  ERR_clear_error();
  for (;;) {
    X509CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    if (!crl) {
      // The end of the text reads as "no start line"; after at least one
      // CRL that is the normal end, anything else a damaged block.
      const unsigned long error = ERR_peek_last_error();
      if (!crls.empty() && ERR_GET_LIB(error) == ERR_LIB_PEM &&
          ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        return crls;
      }
      throw CertificateException(withOpenSSLErrors("Malformed CRL"));
    }
    crls.push_back(shared(std::move(crl)));
  }
}

bool hasCrlNumber(X509_CRL* crl) {
  int critical = 0;
  openssl::UniquePtr<ASN1_STRING> number(
      static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr)));
  ERR_clear_error();
  return number != nullptr;
}

}  // namespace foundation::certificates::detail
