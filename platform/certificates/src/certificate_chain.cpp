#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>

#include "pem_blocks.hpp"

namespace foundation::certificates {

X509CertificateChain::X509CertificateChain(const std::string& pem) {
  const foundation::bytes::ByteReader text(reinterpret_cast<const unsigned char*>(pem.data()),
                                           pem.size());
  std::size_t next = 0;
  while (const auto location = detail::findCertificateBlock(text, next)) {
    const auto block = text.subspan(location->begin, location->end - location->begin);
    if (!block) {
      throw X509CertificateException("PEM certificate block outside the text");
    }
    // Each block goes through the same parser as a single PEM certificate.
    certificates_.emplace_back(std::string(block->asStringView()));
    next = location->end;
  }
}

}  // namespace foundation::certificates
