// Helpers shared by the crypto service tests: the engine, key material of
// test PKI keys, verifiers and digest engines chosen at run time, and
// streambufs that generate or fail.
#pragma once

#include <foundation/crypto/crypto.hpp>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "test_pki.hpp"

namespace zy::crypto_test {

using Bytes = std::vector<unsigned char>;

foundation::crypto::CryptoEngine makeEngine();

Bytes bytesOf(const std::string& text);
// Lower-case hex without separators.
std::string hex(const Bytes& bytes);

// Big-endian modulus and public exponent of an RSA test key.
struct RsaMaterial {
  Bytes modulus;
  Bytes exponent;
};
RsaMaterial rsaMaterial(const zy::testing::Key& key);

// A PKCS #1 v1.5 verifier for `key` (1024, 2048 or 4096 bits).
std::unique_ptr<foundation::crypto::interfaces::IVerifier> makeVerifier(
    const foundation::crypto::CryptoEngine& engine, const zy::testing::Key& key);

std::unique_ptr<foundation::crypto::interfaces::IDigestEngine> makeDigestEngine(
    const foundation::crypto::CryptoEngine& engine, zy::testing::Digest digest);

// GeneratedStreambuf: `size` bytes of a fixed pattern, produced on demand
// (never held whole). Records the smallest and largest read request. With
// `failAt`, throws std::runtime_error once that many bytes were delivered.
class GeneratedStreambuf : public std::streambuf {
 public:
  explicit GeneratedStreambuf(std::size_t size, std::size_t failAt = SIZE_MAX);
  static unsigned char byteAt(std::size_t position);

  std::size_t smallestRequest() const { return smallest_; }
  std::size_t largestRequest() const { return largest_; }
  std::size_t delivered() const { return position_; }

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override;
  int_type underflow() override;

 private:
  std::size_t size_;
  std::size_t failAt_;
  std::size_t position_ = 0;
  std::size_t smallest_ = SIZE_MAX;
  std::size_t largest_ = 0;
  char single_ = 0;
};

// The bytes GeneratedStreambuf(size) produces.
Bytes generatedBytes(std::size_t size);

}  // namespace zy::crypto_test
