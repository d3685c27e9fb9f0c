// Variant test-certificate libraries, one per ZY_VARIANT_* definition:
//
// | CERTIFICATES_ONLY | the four certificate functions, no pinning data     |
// | TWO_SUBJECTS      | all eight symbols                                    |
// | UNPARSABLE_ROOT   | the root list is the test root, then bytes that are  |
// |                   | no certificate                                       |
// | EMPTY_LEAF        | the leaf list is empty                               |
//
// All but CERTIFICATES_ONLY export the pinning data below, whose "abplrdn1"
// holds two alternative leaf subjects.
//
// Leaves and roots come from the build's test signing hierarchy.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "test_certificate_library.hpp"
#include "variant_certificates.hpp"

using foundation::codesigning_verifier::CertificateData;

CertificateData getDefaultZYLeafTestCertificateData() {
#if defined(ZY_VARIANT_EMPTY_LEAF)
  return CertificateData{nullptr, nullptr, 0};
#else
  return zy::variant::dataLeaf();
#endif
}

CertificateData getDefaultZYRootTestCertificateData() {
#if defined(ZY_VARIANT_UNPARSABLE_ROOT)
  // A SEQUENCE holding one INTEGER: DER, but no certificate.
  static const unsigned char notACertificate[] = {0x30, 0x03, 0x02, 0x01, 0x00};
  static const CertificateData root = zy::variant::root();
  static const unsigned char* const certificates[] = {root.certificates[0], notACertificate};
  static const std::int32_t lengths[] = {root.lengths[0],
                                         static_cast<std::int32_t>(sizeof(notACertificate))};
  return CertificateData{certificates, lengths, 2};
#else
  return zy::variant::root();
#endif
}

CertificateData getDefaultZYBinaryLeafTestCertificateData() { return zy::variant::binaryLeaf(); }

CertificateData getDefaultZYBinaryRootTestCertificateData() { return zy::variant::root(); }

#if !defined(ZY_VARIANT_CERTIFICATES_ONLY)

namespace {
using Subject = std::unordered_map<std::string, std::string>;
}  // namespace

// Pins leaves that the tests make with their own PKI: the private test
// policy, code signing, one of two common names, and the fixture's root.
const std::vector<std::string>* abplcp1() {
  static const std::vector<std::string> policies{"1.3.6.1.4.1.55555.2.1"};
  return &policies;
}

const std::vector<std::string>* abpleku1() {
  static const std::vector<std::string> usages{"1.3.6.1.5.5.7.3.3"};
  return &usages;
}

const std::vector<Subject>* abplrdn1() {
  static const std::vector<Subject> subjects{Subject{{"CN", "Variant Leaf One"}},
                                             Subject{{"CN", "Variant Leaf Two"}}};
  return &subjects;
}

const std::vector<Subject>* abprrdn1() {
  static const std::vector<Subject> subjects{Subject{{"CN", "Variant Root"}}};
  return &subjects;
}

#endif
