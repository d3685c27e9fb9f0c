#include "evp_digest.hpp"

#include <foundation/crypto/utils.hpp>
#include <foundation/openssl/unique_ptr.hpp>
#include <memory>
#include <new>
#include <string>

#include "openssl_errors.hpp"

namespace foundation::crypto::detail {

namespace {

// The stream buffer starts on a page, so a file stream that reads straight
// into it keeps file offset and destination in step within a cache line;
// the kernel copies cached file pages several times faster then.
constexpr std::size_t kPageSize = 4096;
struct PageAlignedFree {
  void operator()(char* p) const noexcept { ::operator delete(p, std::align_val_t{kPageSize}); }
};
using PageAlignedBuffer = std::unique_ptr<char, PageAlignedFree>;

openssl::UniquePtr<EVP_MD_CTX> newInitialisedContext(const EVP_MD* md) {
  openssl::UniquePtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) {
    throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not start the digest"));
  }
  return ctx;
}

// Reads up to `capacity` bytes; returns how many arrived. Leaves the
// stream's state for the caller to judge.
std::size_t readBlock(std::istream& in, char* buffer, std::size_t capacity) {
  try {
    in.read(buffer, static_cast<std::streamsize>(capacity));
  } catch (...) {
    // With an exception mask the stream rethrows: from the streambuf (badbit
    // is set then) or ios_base::failure for eof/fail at the end of the input.
    if (in.bad()) {
      throw utils::CouldNotComputeDigest("The data stream failed while it was being read");
    }
    if (!in.fail()) {
      throw;
    }
  }
  return static_cast<std::size_t>(in.gcount());
}

}  // namespace

std::vector<unsigned char> digestBuffer(const EVP_MD* md, const unsigned char* data,
                                        std::size_t length) {
  std::vector<unsigned char> digest(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest.data(), &size, md, nullptr) != 1) {
    throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not compute the digest"));
  }
  digest.resize(size);
  return digest;
}

void updateFromStream(EVP_MD_CTX* ctx, std::istream& in) {
  if (in.fail()) {
    throw utils::CouldNotComputeDigest("The data stream cannot be read");
  }
  const PageAlignedBuffer buffer(
      static_cast<char*>(::operator new(kStreamBlockSize, std::align_val_t{kPageSize})));
  while (true) {
    const std::size_t count = readBlock(in, buffer.get(), kStreamBlockSize);
    if (in.bad()) {
      throw utils::CouldNotComputeDigest("The data stream failed while it was being read");
    }
    if (count > 0 && EVP_DigestUpdate(ctx, buffer.get(), count) != 1) {
      throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not update the digest"));
    }
    if (in.fail() || in.eof()) {
      return;  // the end of the input
    }
  }
}

std::vector<unsigned char> digestStream(const EVP_MD* md, std::istream& in) {
  openssl::UniquePtr<EVP_MD_CTX> ctx = newInitialisedContext(md);
  updateFromStream(ctx.get(), in);
  return finishDigest(ctx.get());
}

std::vector<unsigned char> finishDigest(EVP_MD_CTX* ctx) {
  std::vector<unsigned char> digest(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &size) != 1) {
    throw utils::CouldNotComputeDigest(withOpenSSLErrors("Could not finish the digest"));
  }
  digest.resize(size);
  return digest;
}

}  // namespace foundation::crypto::detail
