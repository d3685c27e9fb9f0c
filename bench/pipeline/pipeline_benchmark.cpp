// One call of the vector verify overload over 1 KiB, leaf/intermediate/root
// chain, RSA-2048 and SHA-256, next to the same work written directly
// against OpenSSL: a trust store built per call, chain validation with the
// root's self-signature checked, SHA-256 fingerprints of leaf and root, and
// the signature check.
//
//   build-*/bin/linux64/pipeline_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <codesigning_verifier/verify.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace certs = foundation::certificates;
namespace utils = foundation::crypto::utils;
namespace zt = zy::testing;

namespace {

struct Fixture {
  Fixture() : pki(zt::makeHierarchy()), data(1024) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<unsigned char>(i * 13 + 1);
    }
    signature = zt::signData(pki.leaf.key(), zt::Digest::Sha256, data);
    leaf = certs::X509Certificate(pki.leaf.pem());
    root = certs::X509Certificate(pki.root.pem());
    chain.add(certs::X509Certificate(pki.intermediates.front().pem()));
    trustStore.addCertificate(root);
    fingerprints.addFingerprint(zt::toHex(pki.leaf.fingerprint(zt::Digest::Sha256)));
  }

  zt::Hierarchy pki;
  zt::Bytes data;
  zt::Bytes signature;
  certs::X509Certificate leaf;
  certs::X509Certificate root;
  certs::X509CertificateChain chain;
  certs::TrustStore trustStore;
  cv::FingerprintStore fingerprints;
  const cv::CodesigningVerificationOptions options{
      utils::SignatureMethod::RSA2048, utils::DigestMethod::SHA256,
      utils::RSAPaddingMode::PKCS1v15Signature,
      certs::CertificateValidationOptions(
          certs::AllowSelfSignedCertificate::No, certs::AllowExpiredCertificate::No,
          certs::AllowRevokedCertificate::No, certs::CheckCRL::No, certs::DownloadCRL::No)};
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_LibraryVerifyVector(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<unsigned char> data = f.data;
  for (auto _ : state) {
    const auto status = cv::verify(data, f.signature, std::nullopt, f.leaf, f.chain, f.trustStore,
                                   f.fingerprints, f.options);
    if (!status.isProperlyCodesigned()) {
      state.SkipWithError(status.getErrorMessage().c_str());
      break;
    }
  }
}
BENCHMARK(BM_LibraryVerifyVector);

using foundation::openssl::UniquePtr;

bool directOpenSslVerify(X509* leaf, X509* intermediate, X509* root, const zt::Bytes& data,
                         const zt::Bytes& signature, unsigned long flags) {
  UniquePtr<X509_STORE> store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), root) != 1) {
    return false;
  }
  foundation::openssl::BorrowedX509Stack untrusted(sk_X509_new_null());
  if (!untrusted || sk_X509_push(untrusted.get(), intermediate) == 0) {
    return false;
  }
  UniquePtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf, untrusted.get()) != 1) {
    return false;
  }
  X509_STORE_CTX_set_flags(context.get(), flags);
  if (X509_verify_cert(context.get()) != 1) {
    return false;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(leaf, EVP_sha256(), digest, &length) != 1) {
    return false;
  }
  benchmark::DoNotOptimize(digest);
  if (X509_digest(root, EVP_sha256(), digest, &length) != 1) {
    return false;
  }
  benchmark::DoNotOptimize(digest);

  UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  EVP_PKEY* key = X509_get0_pubkey(leaf);  // owned by the certificate
  if (!md || key == nullptr ||
      EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(), data.data(), data.size()) ==
         1;
}

void BM_DirectOpenSsl(benchmark::State& state) {
  const Fixture& f = fixture();
  X509* leaf = f.pki.leaf.x509();
  X509* intermediate = f.pki.intermediates.front().x509();
  X509* root = f.pki.root.x509();
  const auto flags = static_cast<unsigned long>(state.range(0));
  for (auto _ : state) {
    if (!directOpenSslVerify(leaf, intermediate, root, f.data, f.signature, flags)) {
      state.SkipWithError("direct verification failed");
      break;
    }
  }
}
// Argument: the X509_STORE_CTX flags. With X509_V_FLAG_CHECK_SS_SIGNATURE
// the root's self-signature is verified on every call, as the pinning check
// asks for it; 0 leaves it out, for comparison with a certificate service
// that remembers the answer per certificate.
BENCHMARK(BM_DirectOpenSsl)->Arg(X509_V_FLAG_CHECK_SS_SIGNATURE)->Arg(0);

}  // namespace
