// Chain validation through the certificate service against plain OpenSSL.
// Both sides validate leaf -> intermediate -> root with the root and the
// system CA bundle trusted; the OpenSSL side loads its store once, as a
// careful direct user would.
#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "path_rules.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

const zt::Hierarchy& hierarchy() {
  static const zt::Hierarchy h = [] {
    zt::HierarchyOptions options;
    options.root.keyType = zt::KeyType::Rsa4096;
    return zt::makeHierarchy(options);
  }();
  return h;
}

const fc::CertificateValidationOptions kBinaryOptions(fc::AllowSelfSignedCertificate::No,
                                                      fc::AllowExpiredCertificate::No,
                                                      fc::AllowRevokedCertificate::Yes,
                                                      fc::CheckCRL::No, fc::DownloadCRL::No);

// What a signed-binary check does per call: copy the default store, add the
// system certificates, parse leaf and chain text, validate.
void ServiceCopyStoreParseValidate(benchmark::State& state) {
  fc::TrustStore defaults;
  defaults.addCertificate(fc::X509Certificate(hierarchy().root.der()));
  const std::string leafPem = hierarchy().leaf.pem();
  const std::string chainPem = hierarchy().intermediates[0].pem();
  for (auto _ : state) {
    fc::TrustStore store = defaults;
    store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
    const fc::X509Certificate leaf(leafPem);
    const fc::X509CertificateChain chain(chainPem);
    const auto results = leaf.validateCertificate(chain, kBinaryOptions, store);
    if (results.getCertificateChainStatus() != fc::CertificateChainStatus::Valid) {
      state.SkipWithError(results.getMessage().c_str());
    }
  }
}
BENCHMARK(ServiceCopyStoreParseValidate);

// The same with certificates already parsed: the service's own overhead.
void ServiceCopyStoreValidate(benchmark::State& state) {
  fc::TrustStore defaults;
  defaults.addCertificate(fc::X509Certificate(hierarchy().root.der()));
  const fc::X509Certificate leaf(hierarchy().leaf.der());
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(hierarchy().intermediates[0].der()));
  for (auto _ : state) {
    fc::TrustStore store = defaults;
    store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
    benchmark::DoNotOptimize(leaf.validateCertificate(chain, kBinaryOptions, store));
  }
}
BENCHMARK(ServiceCopyStoreValidate);

// The RFC 5280 rules alone over the accepted leaf -> intermediate -> root
// path: their share of every validation (compiled in from the service's
// sources, as they are internal).
void PathRulesOnThreeCertificates(benchmark::State& state) {
  const std::vector<X509*> path = {hierarchy().leaf.x509(), hierarchy().intermediates[0].x509(),
                                   hierarchy().root.x509()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(foundation::certificates::detail::checkPathRules(path));
  }
}
BENCHMARK(PathRulesOnThreeCertificates);

// A decoy ahead of the intermediate in the chain (same name and key, an
// unknown critical extension): the first path fails and the alternative
// without the decoy is valid, so this is one validation plus one retry.
void ServiceValidateAfterAlternativePath(benchmark::State& state) {
  fc::TrustStore store;
  store.addCertificate(fc::X509Certificate(hierarchy().root.der()));
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
  zt::CertOptions decoy = zt::CertOptions::intermediateCa();
  decoy.unknownCriticalExtension = true;
  const fc::X509Certificate leaf(hierarchy().leaf.der());
  fc::X509CertificateChain chain;
  chain.add(fc::X509Certificate(zt::makeCert(decoy, &hierarchy().root).der()));
  chain.add(fc::X509Certificate(hierarchy().intermediates[0].der()));
  for (auto _ : state) {
    const auto results = leaf.validateCertificate(chain, kBinaryOptions, store);
    if (results.getCertificateChainStatus() != fc::CertificateChainStatus::Valid) {
      state.SkipWithError(results.getMessage().c_str());
    }
  }
}
BENCHMARK(ServiceValidateAfterAlternativePath);

using foundation::openssl::UniquePtr;

X509* parsePem(const std::string& pem) {
  const UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
}

void PlainOpenSSLParseValidate(benchmark::State& state) {
  UniquePtr<X509_STORE> store(X509_STORE_new());
  X509_STORE_set_default_paths(store.get());
  X509_STORE_add_cert(store.get(), hierarchy().root.x509());
  const std::string leafPem = hierarchy().leaf.pem();
  const std::string chainPem = hierarchy().intermediates[0].pem();
  for (auto _ : state) {
    UniquePtr<X509> leaf(parsePem(leafPem));
    foundation::openssl::OwnedX509Stack chain(sk_X509_new_null());
    sk_X509_push(chain.get(), parsePem(chainPem));
    UniquePtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), chain.get());
    if (X509_verify_cert(context.get()) != 1) {
      state.SkipWithError("plain OpenSSL validation failed");
    }
  }
}
BENCHMARK(PlainOpenSSLParseValidate);

// The one-time work per process: reading the system bundle (file and hashed
// directory) and building its X509_STORE. Each iteration names a different
// directory list so nothing is reused.
void SystemBundleFirstUse(benchmark::State& state) {
  const char* directory = X509_get_default_cert_dir();
  int round = 0;
  for (auto _ : state) {
    const std::string directories =
        std::string(directory) + ":/nonexistent/" + std::to_string(round++);
    setenv(X509_get_default_cert_dir_env(), directories.c_str(), 1);
    fc::TrustStore store;
    store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
    benchmark::DoNotOptimize(fc::interop::x509Store(store).get());
    state.counters["certificates"] = static_cast<double>(store.size());
  }
  unsetenv(X509_get_default_cert_dir_env());
}
BENCHMARK(SystemBundleFirstUse)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
