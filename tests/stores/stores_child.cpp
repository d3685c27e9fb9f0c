// Child program of the default-store tests, run from a temporary
// installation root with the shared library beside it. Public interface
// only.
//
//   stores_child dump                 the four default stores, then whether
//                                     the test-certificate library is loaded
//   stores_child dump-twice FILE      dump; remove FILE and flip the
//                                     environment to production; dump again
//   stores_child verify101 LEAF ROOT  the attribute profile's verdict on two
//                                     PEM files, then whether the library is
//                                     loaded
//
// A dump is four lines "<store>:" followed by the SHA-256 fingerprints, in
// order, of the general roots, binary roots, general leaves and binary
// leaves, then "loaded: 0|1".
#include <dlfcn.h>
#include <unistd.h>

#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;

namespace {

void printTrustStore(const char* name, const certs::TrustStore& store) {
  std::cout << name << ":";
  for (const certs::X509Certificate& certificate : store.getCertificates()) {
    std::cout << " " << certificate.getSHA256Fingerprint();
  }
  std::cout << "\n";
}

void printFingerprintStore(const char* name, const cv::FingerprintStore& store) {
  std::cout << name << ":";
  for (const std::string& fingerprint : store) {
    std::cout << " " << fingerprint;
  }
  std::cout << "\n";
}

// Whether the test-certificate library beside this program is mapped.
bool libraryLoaded() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string library = (self.parent_path() / "libzydefault_test_certificates.so").string();
  return ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD) != nullptr;
}

void dump() {
  printTrustStore("root", cv::defaultZYRootTrustStore());
  printTrustStore("binary-root", cv::defaultZYBinaryRootTrustStore());
  printFingerprintStore("leaf", cv::defaultZYFingerprintStore());
  printFingerprintStore("binary-leaf", cv::defaultZYBinaryFingerprintStore());
  std::cout << "loaded: " << (libraryLoaded() ? 1 : 0) << "\n";
}

certs::X509Certificate readPem(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return certs::X509Certificate(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2 && std::strcmp(argv[1], "dump") == 0) {
      dump();
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump-twice") == 0) {
      dump();
      std::filesystem::remove(argv[2]);
      ::setenv("PROD_CODE_SIGNING", "1", 1);
      ::unsetenv("LOAD_TEST_CERTIFICATES");
      dump();
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "verify101") == 0) {
      const cv::PinningVerifier verifier =
          cv::createPinningVerifier(cv::PinningID::AttributePinning);
      const cv::CodesigningVerificationStatus status =
          verifier.verify(readPem(argv[2]), readPem(argv[3]));
      std::cout << (status.isProperlyCodesigned() ? std::string("OK") : status.getErrorMessage())
                << "\n";
      std::cout << "loaded: " << (libraryLoaded() ? 1 : 0) << "\n";
      return 0;
    }
  } catch (const cv::CodesigningException& e) {
    std::cerr << "CodesigningException " << e.getErrorCode().value() << ": " << e.what() << "\n";
    return 4;
  } catch (const std::exception& e) {
    std::cerr << "exception: " << e.what() << "\n";
    return 4;
  }
  std::cerr << "usage: stores_child dump | dump-twice FILE | verify101 LEAF ROOT\n";
  return 2;
}
