#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>

#include <string>

#include "pem_blocks.hpp"

namespace foundation::certificates {

namespace {

// A chain text is a pool of candidate intermediates. OpenSSL's verifier never
// builds a path longer than its default maximum depth (100), so more
// certificates than that can serve no path and only cost parsing and path
// building on hostile input.
constexpr std::size_t kMaxChainCertificates = 100;

}  // namespace

X509CertificateChain::X509CertificateChain(const std::string& pem) {
  const foundation::bytes::ByteReader text(reinterpret_cast<const unsigned char*>(pem.data()),
                                           pem.size());
  std::size_t next = 0;
  while (const auto location = detail::findCertificateBlock(text, next)) {
    const auto block = text.subspan(location->begin, location->end - location->begin);
    if (!block) {
      throw X509CertificateException("PEM certificate block outside the text");
    }
    if (certificates_.size() == kMaxChainCertificates) {
      throw X509CertificateException("Certificate chain holds more than " +
                                     std::to_string(kMaxChainCertificates) + " certificates");
    }
    // Each block goes through the same parser as a single PEM certificate.
    certificates_.emplace_back(std::string(block->asStringView()));
    next = location->end;
  }
}

}  // namespace foundation::certificates
