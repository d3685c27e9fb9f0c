/*
 * Finds certificate blocks by their markers and decodes one block to its DER bytes. A caller can
 * walk a text by passing each returned end as the next start. Locating looks at the markers only;
 * the base64 between them is first checked when the block is decoded, and the DER itself is not
 * parsed here.
 */
#include "pem_blocks.hpp"

#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <foundation/certificates/certificates.hpp>
#include <string_view>

#include "openssl_errors.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {
namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

}  // namespace

std::optional<PemBlockLocation> findCertificateBlock(foundation::bytes::ByteReader text,
                                                     std::size_t from) {
  const std::string_view view = text.asStringView();
  if (from >= view.size()) {
    return std::nullopt;
  }
  const std::size_t begin = view.find(kBeginMarker, from);
  if (begin == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t endMarker = view.find(kEndMarker, begin + kBeginMarker.size());
  if (endMarker == std::string_view::npos) {
    throw X509CertificateException(
        "PEM certificate block without \"-----END CERTIFICATE-----\" line");
  }
  // The block ends with its END line, including the line break when there is one.
  std::size_t end = endMarker + kEndMarker.size();
  const std::size_t lineBreak = view.find('\n', end);
  // With the END marker at 100, its 25 characters stop at 125. A line break there gives an end of
  // 126, and "\r\n" gives 127. Without a line break the block takes the rest of the text.
  end = lineBreak == std::string_view::npos ? view.size() : lineBreak + 1;
  return PemBlockLocation{begin, end};
}

std::vector<unsigned char> decodeCertificateBlock(foundation::bytes::ByteReader block) {
  // BIO_new_mem_buf takes an int length and treats a negative one as a request to measure a C
  // string, so the size must fit before the cast.
  if (block.size() > static_cast<std::size_t>(INT_MAX)) {
    throw X509CertificateException("PEM certificate block is too large");
  }
  // The BIO reads the block in place, so the block's bytes must outlive it.
  BioPtr bio(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  if (!bio) {
    throw X509CertificateException(withOpenSSLErrors("Cannot read PEM certificate block"));
  }
  char* rawName = nullptr;
  char* rawHeader = nullptr;
  unsigned char* rawData = nullptr;
  long length = 0;
  const int read = PEM_read_bio(bio.get(), &rawName, &rawHeader, &rawData, &length);
  // PEM_read_bio hands over three OpenSSL allocations; own them at once.
  OpenSSLStringPtr name(rawName);
  OpenSSLStringPtr header(rawHeader);
  OpenSSLBytesPtr data(rawData);
  if (read != 1) {
    throw X509CertificateException(withOpenSSLErrors("Malformed PEM certificate block"));
  }
  // PEM_read_bio accepts a block of any type, so the label is compared here.
  if (std::strcmp(name.get(), "CERTIFICATE") != 0) {
    throw X509CertificateException("PEM block is not a certificate");
  }
  if (header && header.get()[0] != '\0') {
    throw X509CertificateException("PEM certificate block carries headers");
  }
  if (length <= 0) {
    throw X509CertificateException("PEM certificate block is empty");
  }
  // Copied out because the OpenSSL buffer is freed on return.
  return std::vector<unsigned char>(data.get(), data.get() + length);
}

}  // namespace foundation::certificates::detail
