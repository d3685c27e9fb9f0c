// verifyCodesignedBinary on signed ELF files of the project's test signing
// hierarchy, with an empty trust store (the default binary roots, into which
// the test-certificate library adds the test root, plus the system
// certificates) and the default binary fingerprints:
//   - a 100 KiB file, next to the same checks written directly against
//     OpenSSL with the system store loaded once;
//   - 100 KiB files over threads, all signed by the build's binary leaf (one
//     signer) or each by a leaf of its own under the build's issuing CA
//     (different signers: more leaves than the certificate cache holds, so
//     each one is parsed anew), with pinning skipped for both;
//   - 64 MiB files, one per thread, for the scaling over threads.
//
//   LOAD_TEST_CERTIFICATES=1 build-*/bin/linux64/signed_file_benchmark
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/report.hpp>
#include <codesigning_verifier/verify.hpp>
#include <filesystem>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "elf/elf_section_table.hpp"
#include "elf/zeroed_file_reader.hpp"
#include "signing/elf_signer.hpp"
#include "test_pki.hpp"

namespace cv = foundation::codesigning_verifier;
namespace fs = std::filesystem;
namespace zt = zy::testing;
using foundation::bytes::ByteReader;

namespace {

std::string readText(const fs::path& file) {
  const zt::Bytes bytes = zt::readFile(file);
  return std::string(bytes.begin(), bytes.end());
}

// Signed copies of a small program padded to the wanted sizes.
struct Files {
  // Sets the shared request up with key, certificate and chain only; make() fills in input and
  // output for each file. small comes last because make() reads sample and request, and writes
  // into dir, which as a member is ready before this body runs.
  Files() {
    const char* build = std::getenv("ZY_BUILD_DIR");
    // The environment wins over the path compiled in, so the benchmark can be pointed at another
    // build tree without a rebuild.
    const fs::path root = build != nullptr ? fs::path(build) : fs::path(ZY_BENCH_BUILD_DIR);
    signing = root / "test-signing";
    request.privateKeyPem = readText(signing / "binary-leaf.key.pem");
    request.certificatePem = readText(signing / "binary-leaf.pem");
    request.chainPem = readText(signing / "chain.pem");
    sample = root / "tests" / "children" / "zy_signing_sample";
    small = make("small", 100 * 1024);
  }

  fs::path make(const std::string& name, std::size_t size) { return make(name, size, request); }
  fs::path make(const std::string& name, std::size_t size,
                const zy::codesign::SigningRequest& signer) {
    zt::Bytes program = zt::readFile(sample);
    // Leaves 6000 bytes of room for what signing adds: for 100 KiB the program is padded to
    // 102,400 - 6,000 = 96,400 bytes. The inner min keeps the unsigned subtraction from wrapping
    // when size is below 6000, and the outer max means that a program already longer than that is
    // never cut.
    program.resize(std::max(program.size(), size - std::min<std::size_t>(size, 6000)), 0x5a);
    // Works on a copy, so that the caller's request, often the shared one, keeps no paths of an
    // earlier file.
    zy::codesign::SigningRequest r = signer;
    r.input = dir.write(name + ".in", program);
    r.output = dir.path() / name;
    zy::codesign::signElfFile(r);
    // The padded input is needed only for signing; dropping it halves the disk space, which counts
    // for the 64 MiB files and for the 1,024 small ones.
    fs::remove(r.input);
    return r.output;
  }

  zt::TempDir dir;
  fs::path signing;
  fs::path sample;
  zy::codesign::SigningRequest request;
  fs::path small;
};

Files& files() {
  // Built on the first call, and C++ makes other threads wait until it is done. The static sets
  // below call files() while they are being built, so this object is finished before them and
  // destroyed after them.
  static Files f;
  return f;
}

// One 64 MiB file per thread, made on first use.
const std::vector<fs::path>& largeFiles() {
  static const std::vector<fs::path> large = [] {
    std::vector<fs::path> made;
    // hardware_concurrency() may return 0 when the number is unknown, hence the lower bound of 1.
    // The upper bound of 8 is the top of the ThreadRange of the benchmark that uses these files.
    const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i) {
      made.push_back(files().make("large-" + std::to_string(i), 64u << 20));
    }
    return made;
  }();
  return large;
}

// The small files of the thread benchmarks.
constexpr std::size_t kSmallFiles = 512;

// Two sets of equal length and nominal file size that differ only in who signed them, so that a
// difference in their timings comes from the signer certificates.
struct SmallFiles {
  SmallFiles() {
    Files& maker = files();
    const std::string issuerPem = readText(maker.signing / "issuing-ca.pem");
    // The alias UniquePtrBio is declared further down in the class, which is allowed because
    // member function bodies see the complete class. The BIO reads from issuerPem without copying
    // it, so the string must outlive it.
    UniquePtrBio bio(BIO_new_mem_buf(issuerPem.data(), static_cast<int>(issuerPem.size())));
    foundation::openssl::UniquePtr<X509> issuerX509(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    const zt::Cert issuer(issuerX509.get(), zt::Key::fromPrivateKeyPem(
                                                readText(maker.signing / "issuing-ca.key.pem")));
    for (std::size_t i = 0; i < kSmallFiles; ++i) {
      sameSigner.push_back(maker.make("same-" + std::to_string(i), 100 * 1024));
      auto options = zt::CertOptions::codeSigningLeaf("Benchmark signer " + std::to_string(i));
      // The index cycles through 40 to 47, so the 512 leaves use just eight key indexes (i = 9
      // gives 41). The leaves still differ from each other, since each has its own number in the
      // subject name.
      options.keyIndex = 40 + static_cast<int>(i % 8);
      const zt::Cert leaf = zt::makeCert(options, &issuer);
      // Starts from the shared request to keep its chainPem, and replaces only the key and the
      // leaf; the chain still fits because every leaf here is issued by the build's issuing CA.
      zy::codesign::SigningRequest request = maker.request;
      request.privateKeyPem = leaf.privateKeyPem();
      request.certificatePem = leaf.pem();
      differentSigners.push_back(maker.make("different-" + std::to_string(i), 100 * 1024, request));
    }
  }

  using UniquePtrBio = foundation::openssl::UniquePtr<BIO>;
  std::vector<fs::path> sameSigner;
  std::vector<fs::path> differentSigners;
};

const SmallFiles& smallFiles() {
  static const SmallFiles f;
  return f;
}

void requireValid(benchmark::State& state, const cv::CodesigningVerificationStatus& status) {
  if (!status.isProperlyCodesigned()) {
    state.SkipWithError(("not properly codesigned: " + status.getErrorMessage() +
                         " (is LOAD_TEST_CERTIFICATES=1 set and the test-certificate library "
                         "built?)")
                            .c_str());
  }
}

void BM_VerifyCodesignedBinary100KiB(benchmark::State& state) {
  // The call to files() signs the sample on first use. It stands before the loop, as do the
  // stores, so that only the verification is timed.
  const fl::filesystem::path path(files().small.string());
  const cv::FingerprintStore fingerprints = cv::defaultZYBinaryFingerprintStore();
  const foundation::certificates::TrustStore empty;
  for (auto _ : state) {
    const auto status = cv::verifyCodesignedBinary(path, fingerprints, empty);
    requireValid(state, status);
  }
  // Uses the real size of the signed file, which need not be exactly 100 KiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(files().small)));
}
BENCHMARK(BM_VerifyCodesignedBinary100KiB)->Unit(benchmark::kMicrosecond);

// The same verification with its report (target: at most 1.1x the above).
void BM_ReportCodesignedBinary100KiB(benchmark::State& state) {
  const fl::filesystem::path path(files().small.string());
  const cv::FingerprintStore fingerprints = cv::defaultZYBinaryFingerprintStore();
  const foundation::certificates::TrustStore empty;
  for (auto _ : state) {
    const cv::VerificationReport report = cv::reportCodesignedBinary(path, fingerprints, empty);
    // status is optional and is empty when the check ended in an exception, whose text is then
    // reported. The break matters: without it the line below would dereference an empty optional.
    if (!report.status) {
      state.SkipWithError(report.exception.value_or("no status").c_str());
      break;
    }
    requireValid(state, *report.status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(files().small)));
}
BENCHMARK(BM_ReportCodesignedBinary100KiB)->Unit(benchmark::kMicrosecond);

using foundation::openssl::UniquePtr;

// The system store plus the test root, built once.
X509_STORE* directStore() {
  static const UniquePtr<X509_STORE> store = [] {
    UniquePtr<X509_STORE> s(X509_STORE_new());
    X509_STORE_set_default_paths(s.get());
    const std::string pem = readText(files().signing / "root.pem");
    UniquePtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    UniquePtr<X509> root(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    // The store takes its own reference to the certificate, so root may be freed when the lambda
    // ends. Callers get a borrowed pointer and must not free the store.
    X509_STORE_add_cert(s.get(), root.get());
    return s;
  }();
  return store.get();
}

// The same checks with OpenSSL: read the sections, parse leaf and chain,
// validate the chain, compare the leaf's fingerprint, verify RSA-SHA-512
// over the file with the signature zeroed.
bool verifyDirectly(const fs::path& file, const std::set<std::string>& pinned) {
  // The descriptor is used twice: for the mapping, and, after the mapping is gone, by the
  // ZeroedFileReader that feeds the digest. It therefore stays open until the signature has been
  // checked.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  ::fstat(fd, &status);
  const auto size = static_cast<std::size_t>(status.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  const ByteReader bytes(static_cast<unsigned char*>(map), size);
  const auto table = cv::elf::ElfSectionTable::parse(bytes);
  const auto signature = *table.find(".signature");
  const auto leafRange = *table.find(".certificate");
  const auto chainRange = *table.find(".cachain");
  const ByteReader leafText = *bytes.subspan(leafRange.offset, leafRange.size);
  const ByteReader chainText = *bytes.subspan(chainRange.offset, chainRange.size);
  const ByteReader signatureBytes = *bytes.subspan(signature.offset, signature.size);
  // Copied because the signature is needed at the very end, long after munmap. The leaf and chain
  // texts need no copy, as they are parsed into X509 objects while the mapping still stands.
  std::vector<unsigned char> sig(signatureBytes.data(), signatureBytes.data() + signature.size);

  UniquePtr<BIO> leafBio(BIO_new_mem_buf(leafText.data(), static_cast<int>(leafText.size())));
  UniquePtr<X509> leaf(PEM_read_bio_X509(leafBio.get(), nullptr, nullptr, nullptr));
  foundation::openssl::OwnedX509Stack chain(sk_X509_new_null());
  UniquePtr<BIO> chainBio(BIO_new_mem_buf(chainText.data(), static_cast<int>(chainText.size())));
  // Reads one PEM block after another until none is left. Each push hands the certificate over to
  // the stack, which frees it.
  while (X509* x = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(chain.get(), x);
  }
  ::munmap(map, size);

  UniquePtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  // The certificates from the file only offer candidates for building the path; the path has to
  // end in directStore().
  X509_STORE_CTX_init(ctx.get(), directStore(), leaf.get(), chain.get());
  bool ok = X509_verify_cert(ctx.get()) == 1;

  unsigned char digest[32];
  unsigned int length = 0;
  X509_digest(leaf.get(), EVP_sha256(), digest, &length);
  static const char* hex = "0123456789ABCDEF";
  std::string fingerprint;
  for (unsigned i = 0; i < length; ++i) {
    // High half first, in upper case and without separators: the byte 0xA7 becomes "A7", and the
    // 32 bytes give 64 characters. The lookup below compares whole strings, so the form must match
    // that of the pinned set.
    fingerprint += hex[digest[i] >> 4];
    fingerprint += hex[digest[i] & 15];
  }
  ok = ok && pinned.count(fingerprint) == 1;

  UniquePtr<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // No padding is set, so an RSA key is used with OpenSSL's default, PKCS#1 v1.5. The public key
  // is borrowed from leaf, which has to stay alive here.
  EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, X509_get0_pubkey(leaf.get()));
  // The signature cannot cover its own bytes, so its section is read as zeros, the state in which
  // the file was signed.
  const cv::elf::ZeroedFileReader reader(fd, size, {signature});
  std::vector<unsigned char> block(64 * 1024);
  // Hashes block by block instead of loading the file: 102,400 bytes take a block of 65,536 and
  // one of 36,864. This runs even if an earlier check failed; only the final comparison is skipped
  // then.
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t got = reader.read(offset, block.data(), block.size());
    EVP_DigestVerifyUpdate(md.get(), block.data(), got);
    offset += got;
  }
  ok = ok && EVP_DigestVerifyFinal(md.get(), sig.data(), sig.size()) == 1;
  ::close(fd);
  return ok;
}

void BM_DirectOpenSSL100KiB(benchmark::State& state) {
  std::set<std::string> pinned;
  for (const auto& fingerprint : cv::defaultZYBinaryFingerprintStore()) {
    pinned.insert(fingerprint);
  }
  (void)directStore();
  for (auto _ : state) {
    // The directStore() call above has already built the store and, through it, files(), so
    // neither is part of the first iteration's time.
    if (!verifyDirectly(files().small, pinned)) {
      state.SkipWithError("the direct checks refuse the file");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(files().small)));
}
BENCHMARK(BM_DirectOpenSSL100KiB)->Unit(benchmark::kMicrosecond);

// Each thread verifies its own run of the small files, one after another.
void BM_VerifyCodesignedBinary100KiBPerThread(benchmark::State& state, bool differentSigners) {
  // This local name hides the function files() for the rest of the body. The first thread to get
  // here makes both sets of files, before any timing starts.
  const std::vector<fs::path>& files =
      differentSigners ? smallFiles().differentSigners : smallFiles().sameSigner;
  std::vector<fl::filesystem::path> paths;
  for (const fs::path& file : files) {
    paths.emplace_back(file.string());
  }
  const cv::PinningVerifier pinning = cv::createPinningVerifier(cv::PinningID::SkipPinning);
  const foundation::certificates::TrustStore empty;
  // Spreads the starting points evenly: with 512 files and 8 threads, thread 3 starts at 3 * 512 /
  // 8 = 192. Multiplying before dividing keeps the division from rounding early. After 64 files a
  // thread reaches the point where the next one began, and the index wraps at the end of the list.
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * paths.size() /
                     static_cast<std::size_t>(state.threads());
  for (auto _ : state) {
    requireValid(state, cv::verifyCodesignedBinary(paths[next], pinning, empty));
    next = (next + 1) % paths.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// ThreadRange runs this with 1, 2, 4 and 8 threads. Wall-clock time is needed to see scaling,
// since CPU time would hide the time threads spend waiting on locks.
BENCHMARK_CAPTURE(BM_VerifyCodesignedBinary100KiBPerThread, same_signer, false)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ThreadRange(1, 8);
BENCHMARK_CAPTURE(BM_VerifyCodesignedBinary100KiBPerThread, different_signers, true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ThreadRange(1, 8);

// Each thread verifies its own 64 MiB file.
void BM_VerifyCodesignedBinary64MiBPerThread(benchmark::State& state) {
  // The first call makes the whole set, even for the run with one thread. A file for each thread
  // means that no two threads verify the same path.
  const fs::path& file = largeFiles().at(static_cast<std::size_t>(state.thread_index()));
  const fl::filesystem::path path(file.string());
  const cv::FingerprintStore fingerprints = cv::defaultZYBinaryFingerprintStore();
  const foundation::certificates::TrustStore empty;
  for (auto _ : state) {
    requireValid(state, cv::verifyCodesignedBinary(path, fingerprints, empty));
  }
  // Each thread counts its own bytes and the library adds them up, so the reported rate is the
  // total over all threads.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(file)));
}
// One iteration goes through 64 MiB, so the longer minimum time gathers enough iterations for a
// steady figure.
BENCHMARK(BM_VerifyCodesignedBinary64MiBPerThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ThreadRange(1, 8)
    ->MinTime(2.0);

}  // namespace
