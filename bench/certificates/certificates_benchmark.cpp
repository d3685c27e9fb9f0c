// Chain validation through the certificate service against plain OpenSSL.
// Both sides validate leaf -> intermediate -> root with the root and the
// system CA bundle trusted; the OpenSSL side loads its store once, as a
// careful direct user would.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// What a signed-file check does per call: copy the default store, add the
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

// Parsing certificates, from any number of threads. OpenSSL 3.0 sets up its
// provider decoders for the public key of every certificate it parses,
// under locks of the library context that all threads share.
//   ServiceParseCached: the service, the same bytes again (cache hits).
//   ServiceParseSeenOnce: the service, bytes never seen before.
//   PlainParseSeenOnce/default_context: d2i_X509, as the service parses.
//   PlainParseSeenOnce/context_per_thread: d2i_X509 into an X509 of a
//     library context of the thread's own (OSSL_LIB_CTX_new), which shares
//     no decoder locks with the other threads.
// Unseen bytes are the leaf's encoding with three bytes of its serial number
// set to the thread and a counter (parsing does not check the signature).
class UnseenEncodings {
 public:
  explicit UnseenEncodings(int thread) : der_(hierarchy().leaf.der()) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(hierarchy().leaf.x509());
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    const auto found =
        std::search(der_.begin(), der_.end(), bytes, bytes + ASN1_STRING_length(serial));
    at_ = static_cast<std::size_t>(found - der_.begin()) + 1;  // keeps the sign bit
    der_[at_] = static_cast<unsigned char>(thread);
  }
  const zt::Bytes& next() {
    ++counter_;
    der_[at_ + 1] = static_cast<unsigned char>(counter_ >> 8);
    der_[at_ + 2] = static_cast<unsigned char>(counter_);
    der_[at_ + 3] = static_cast<unsigned char>(counter_ >> 16);
    return der_;
  }

 private:
  zt::Bytes der_;
  std::size_t at_ = 0;
  std::uint32_t counter_ = 0;
};

void ServiceParseCached(benchmark::State& state) {
  const zt::Bytes der = hierarchy().leaf.der();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fc::X509Certificate(der));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(ServiceParseCached)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ServiceParseSeenOnce(benchmark::State& state) {
  UnseenEncodings unseen(state.thread_index());
  for (auto _ : state) {
    benchmark::DoNotOptimize(fc::X509Certificate(unseen.next()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(ServiceParseSeenOnce)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void PlainParseSeenOnce(benchmark::State& state, bool contextPerThread) {
  UniquePtr<OSSL_LIB_CTX> context(contextPerThread ? OSSL_LIB_CTX_new() : nullptr);
  UnseenEncodings unseen(state.thread_index());
  for (auto _ : state) {
    const zt::Bytes& der = unseen.next();
    const unsigned char* cursor = der.data();
    UniquePtr<X509> x509(context ? X509_new_ex(context.get(), nullptr) : nullptr);
    X509* raw = x509.release();
    x509.reset(d2i_X509(&raw, &cursor, static_cast<long>(der.size())));
    if (!x509) {
      state.SkipWithError("d2i_X509 failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(PlainParseSeenOnce, default_context, false)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlainParseSeenOnce, context_per_thread, true)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The system certificates' first use in a process, measured in fresh
// processes: this program runs itself with kFirstUseChild, and the child,
// with OpenSSL already warmed by one validation against the test root alone,
// times adding the system certificates to a store and validating the chain
// again (which looks up the subjects the path needs), and prints the
// microseconds. "listing" also lists every certificate of the store, which
// reads the whole directory, as each first use did before the directory was
// looked up by subject.
constexpr const char* kFirstUseChild = "--system-first-use-child";

struct FirstUseFiles {
  zt::TempDir dir;
  std::string leaf = dir.write("leaf.pem", hierarchy().leaf.pem()).string();
  std::string chain = dir.write("chain.pem", hierarchy().intermediates[0].pem()).string();
  std::string root = dir.write("root.pem", hierarchy().root.pem()).string();
};

const FirstUseFiles& firstUseFiles() {
  static const FirstUseFiles files;
  return files;
}

std::string textOf(const std::string& file) {
  const zt::Bytes bytes = zt::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

int firstUseChild(const std::string& mode, const std::string& leafFile,
                  const std::string& chainFile, const std::string& rootFile) {
  const fc::X509Certificate leaf(textOf(leafFile));
  const fc::X509CertificateChain chain(textOf(chainFile));
  fc::TrustStore rootOnly;
  rootOnly.addCertificate(fc::X509Certificate(textOf(rootFile)));
  if (leaf.validateCertificate(chain, kBinaryOptions, rootOnly).getCertificateChainStatus() !=
      fc::CertificateChainStatus::Valid) {
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  fc::TrustStore store = rootOnly;
  store.addSystemCertificates(fc::TrustStore::Usage::CodeSigning, false);
  const bool valid =
      leaf.validateCertificate(chain, kBinaryOptions, store).getCertificateChainStatus() ==
      fc::CertificateChainStatus::Valid;
  std::size_t listed = 0;
  if (mode == "listing") {
    listed = store.getCertificates().size();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%lld %zu\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()),
              listed);
  return valid ? 0 : 1;
}

void SystemCertificatesFirstUse(benchmark::State& state, const char* mode) {
  const FirstUseFiles& files = firstUseFiles();
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  const std::string command = std::string("'") + self + "' " + kFirstUseChild + " " + mode + " '" +
                              files.leaf + "' '" + files.chain + "' '" + files.root + "'";
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    long long microseconds = -1;
    std::size_t listed = 0;
    const bool read =
        child != nullptr && std::fscanf(child, "%lld %zu", &microseconds, &listed) == 2;
    const int status = child != nullptr ? pclose(child) : -1;
    if (!read || status != 0) {
      state.SkipWithError("the child process failed");
      return;
    }
    state.SetIterationTime(static_cast<double>(microseconds) / 1e6);
    state.counters["listed"] = static_cast<double>(listed);
  }
}
BENCHMARK_CAPTURE(SystemCertificatesFirstUse, lookup, "lookup")
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SystemCertificatesFirstUse, listing, "listing")
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == kFirstUseChild) {
    return firstUseChild(argv[2], argv[3], argv[4], argv[5]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
