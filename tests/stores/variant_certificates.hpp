// The test signing hierarchy's root and leaves as certificate records, for
// the variant test-certificate libraries (generated definitions).
#pragma once

#include "stores/certificate_data.hpp"

namespace zy::variant {

foundation::codesigning_verifier::CertificateData root();
foundation::codesigning_verifier::CertificateData dataLeaf();
foundation::codesigning_verifier::CertificateData binaryLeaf();

}  // namespace zy::variant
