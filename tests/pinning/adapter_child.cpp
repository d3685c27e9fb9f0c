// Child program of the fingerprint-store adapter tests, run from a temporary
// installation root (linked with the library's objects; the platform
// libraries beside it locate the installation).
//
//   adapter_child LEAF.pem ROOT.pem NOT_SELF_SIGNED.pem PINNED_FINGERPRINT
//
// For the stores "empty", "unrelated", "skip" and "pinned" (holding
// PINNED_FINGERPRINT) prints one line each:
//   <store>: <message with ROOT> | <message with NOT_SELF_SIGNED>
#include <codesigning_verifier/fingerprint_store.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pinning/fingerprint_store_adapter.hpp"

namespace {

using foundation::certificates::X509Certificate;
using foundation::codesigning_verifier::FingerprintStore;

X509Certificate readCertificate(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return X509Certificate(text.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: adapter_child LEAF ROOT NOT_SELF_SIGNED FINGERPRINT\n");
    return 2;
  }
  try {
    const X509Certificate leaf = readCertificate(argv[1]);
    const X509Certificate root = readCertificate(argv[2]);
    const X509Certificate notSelfSigned = readCertificate(argv[3]);

    FingerprintStore unrelated;
    unrelated.addFingerprint(std::string(64, 'A'));
    FingerprintStore pinned;
    pinned.addFingerprint(argv[4]);
    const std::vector<std::pair<const char*, FingerprintStore>> stores = {
        {"empty", FingerprintStore()},
        {"unrelated", unrelated},
        {"skip", FingerprintStore::makeSkipVerificationFingerprintStore()},
        {"pinned", pinned},
    };
    for (const auto& [name, store] : stores) {
      const auto verifier =
          foundation::codesigning_verifier::makePinningVerifierFromFingerprintStore(store);
      std::printf("%s: %s | %s\n", name, verifier.verify(leaf, root).getErrorMessage().c_str(),
                  verifier.verify(leaf, notSelfSigned).getErrorMessage().c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    return 4;
  }
}
