// The interface of libzydefault_test_certificates.so: four functions that
// describe the project's test signing hierarchy as certificate lists, and
// four that give the "ABPZY" attribute strategy its accepted values. All are
// looked up by their plain names with dlsym.
//
// The data functions return pointers to objects that live as long as the
// library; callers copy them at once. Standard containers cross the
// boundary, so this library and the verifier are built with the same
// standard library.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "stores/certificate_data.hpp"

#define ZY_TEST_CERTIFICATES_API __attribute__((visibility("default")))

extern "C" {

// The data leaf (for the general fingerprint store).
ZY_TEST_CERTIFICATES_API foundation::codesigning_verifier::CertificateData
getDefaultZYLeafTestCertificateData();
// The test root (for the general root trust store).
ZY_TEST_CERTIFICATES_API foundation::codesigning_verifier::CertificateData
getDefaultZYRootTestCertificateData();
// The binary leaf (for the binary fingerprint store).
ZY_TEST_CERTIFICATES_API foundation::codesigning_verifier::CertificateData
getDefaultZYBinaryLeafTestCertificateData();
// The test root (for the binary root trust store).
ZY_TEST_CERTIFICATES_API foundation::codesigning_verifier::CertificateData
getDefaultZYBinaryRootTestCertificateData();

// Accepted leaf policies: the hierarchy's private policy OID.
ZY_TEST_CERTIFICATES_API const std::vector<std::string>* abplcp1();
// Accepted leaf extended key usages: code signing.
ZY_TEST_CERTIFICATES_API const std::vector<std::string>* abpleku1();
// Accepted leaf subjects: one map per leaf (data, binary).
ZY_TEST_CERTIFICATES_API const std::vector<std::unordered_map<std::string, std::string>>*
abplrdn1();
// Accepted root subjects: the test root.
ZY_TEST_CERTIFICATES_API const std::vector<std::unordered_map<std::string, std::string>>*
abprrdn1();
}
