// verify over 64 MiB with SHA-512 and RSA-2048, against OpenSSL's own
// EVP_Digest(SHA-512) over the same buffer: the verify path must hash at
// OpenSSL's speed. The stream form reads the same bytes from a string buffer.
//
//   crypto_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <foundation/crypto/crypto.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;
using Bytes = std::vector<unsigned char>;

// Times signature checks through crypto::verify and sets them against a bare SHA-512 pass by
// OpenSSL. The benchmarks share one read-only Fixture, built on the first call of fixture(); they
// fetch it ahead of their loops, so key generation and signing stay out of the timings. The
// library receives the public key as raw modulus and exponent bytes. A refused signature ends the
// run with an error instead of a misleading time.
constexpr std::size_t kDataSize = std::size_t{64} * 1024 * 1024;

using foundation::openssl::UniquePtr;

// OpenSSL reports failure as 0 or a negative number, so anything but 1 throws; a plain truth test
// would let -1 through.
void check(int ok, const char* what) {
  if (ok != 1) {
    throw std::runtime_error(what);
  }
}

Bytes bignum(EVP_PKEY* key, const char* name) {
  // raw has to start as null: EVP_PKEY_get_bn_param then allocates the BIGNUM, and the caller must
  // free it, which value does.
  BIGNUM* raw = nullptr;
  check(EVP_PKEY_get_bn_param(key, name, &raw), name);
  UniquePtr<BIGNUM> value(raw);
  // BN_num_bytes gives the shortest length and BN_bn2bin writes big-endian without leading zeros,
  // so the 2048-bit modulus takes 256 bytes and an exponent of 65537 takes three: 01 00 01.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(value.get())));
  BN_bn2bin(value.get(), out.data());
  return out;
}

// The data, an RSA-2048 key and its SHA-512 signature, made once.
struct Fixture {
  Bytes data;
  Bytes modulus;
  Bytes exponent;
  Bytes signature;

  Fixture() : data(kDataSize) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Keeps bits 24 to 31 of the product, a repeatable pattern: i = 1 gives 0x9E3779B1 and the
      // byte 0x9E, i = 2 gives 0x13C6EF362 and the byte 0x3C.
      data[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    }
    UniquePtr<EVP_PKEY> key(EVP_RSA_gen(2048));
    if (!key) {
      throw std::runtime_error("EVP_RSA_gen");
    }
    modulus = bignum(key.get(), OSSL_PKEY_PARAM_RSA_N);
    exponent = bignum(key.get(), OSSL_PKEY_PARAM_RSA_E);

    UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    check(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha512(), nullptr, key.get()), "sign init");
    // pctx is set by EVP_DigestSignInit, so the padding comes after it and before signing. It has
    // to match the PKCS1v15Signature mode the verifiers are made with.
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), "padding");
    std::size_t length = 0;
    // With a null output buffer this call only reports the largest signature size, 256 bytes for
    // this key. The second call signs and sets length to what it wrote.
    check(EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()), "sign size");
    signature.resize(length);
    check(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()), "sign");
    signature.resize(length);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void setBytes(benchmark::State& state) {
  // Call this after the loop, when the iteration count is final: 10 iterations make 671088640
  // bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kDataSize));
}

void BM_EvpDigestSha512(benchmark::State& state) {
  const Fixture& f = fixture();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    check(EVP_Digest(f.data.data(), f.data.size(), md, &length, EVP_sha512(), nullptr),
          "EVP_Digest");
    benchmark::DoNotOptimize(md);
  }
  setBytes(state);
}

// What a verification does each time: a provider, an engine, a digest engine,
// a key and a verifier, then verify.
void BM_VerifyVectorSha512Rsa2048(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    crypto::CryptoEngine engine(std::make_shared<crypto::cryptopp::CryptoProvider>());
    auto digest = engine.createSHA512DigestEngine();
    auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
    auto verifier =
        engine.createRSA2048Verifier(engine.createRSA2048PublicKey(f.modulus, f.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng);
    const bool valid = crypto::verify(f.data, f.signature, verifier, digest).isSignatureValid();
    if (!valid) {
      state.SkipWithError("signature refused");
      break;
    }
  }
  setBytes(state);
}

void BM_VerifyStreamSha512Rsa2048(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string text(f.data.begin(), f.data.end());
  for (auto _ : state) {
    state.PauseTiming();
    // A stream that has been read to its end yields nothing more, so an iteration needs a new one.
    // Building it copies 64 MiB, which the paused timer leaves out.
    std::istringstream stream(text);
    state.ResumeTiming();
    crypto::CryptoEngine engine(std::make_shared<crypto::cryptopp::CryptoProvider>());
    auto digest = engine.createSHA512DigestEngine();
    auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
    auto verifier =
        engine.createRSA2048Verifier(engine.createRSA2048PublicKey(f.modulus, f.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng);
    const bool valid = crypto::verify(stream, f.signature, verifier, digest).isSignatureValid();
    if (!valid) {
      state.SkipWithError("signature refused");
      break;
    }
  }
  setBytes(state);
}

// Both paths in turn within each iteration, so that load drifting on the
// machine affects them alike; the counter `ratio` is verify time over
// EVP_Digest time (target <= 1.05).
void BM_VerifyOverEvpDigestRatio(benchmark::State& state) {
  const Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  Clock::duration evpTime{};
  Clock::duration verifyTime{};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    check(EVP_Digest(f.data.data(), f.data.size(), md, &length, EVP_sha512(), nullptr),
          "EVP_Digest");
    benchmark::DoNotOptimize(md);
    // t1 ends the digest span and starts the verify span, so making the engine, key and verifier
    // counts as verify time. Their destruction at the end of the iteration falls after t2 and does
    // not.
    const auto t1 = Clock::now();
    crypto::CryptoEngine engine(std::make_shared<crypto::cryptopp::CryptoProvider>());
    auto digest = engine.createSHA512DigestEngine();
    auto prng = crypto::CryptoEngine::getDefaultCryptoPRNG();
    auto verifier =
        engine.createRSA2048Verifier(engine.createRSA2048PublicKey(f.modulus, f.exponent),
                                     utils::RSAPaddingMode::PKCS1v15Signature, prng);
    const bool valid = crypto::verify(f.data, f.signature, verifier, digest).isSignatureValid();
    const auto t2 = Clock::now();
    if (!valid) {
      state.SkipWithError("signature refused");
      break;
    }
    evpTime += t1 - t0;
    verifyTime += t2 - t1;
  }
  // Divides the summed times instead of averaging ratios: digests of 100 ms and 100 ms against
  // verifications of 104 ms and 106 ms give 210 / 200 = 1.05.
  state.counters["ratio"] = std::chrono::duration<double>(verifyTime).count() /
                            std::chrono::duration<double>(evpTime).count();
}

BENCHMARK(BM_EvpDigestSha512)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VerifyVectorSha512Rsa2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VerifyStreamSha512Rsa2048)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VerifyOverEvpDigestRatio)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
