// Digest computation on OpenSSL EVP, shared by the digest engines and the
// verifiers: one-shot over a buffer, and block-wise over a stream.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <istream>
#include <vector>

namespace foundation::crypto::detail {

// Streams are read in blocks of this size into one buffer per call: large
// enough that the per-call overhead vanishes against hashing, small enough
// that the block just read is still in the core's cache when it is hashed
// (1 MiB blocks measured about 20% slower over a 1 GiB file).
inline constexpr std::size_t kStreamBlockSize = std::size_t{64} << 10;

// The digest of `length` bytes at `data` (null only when `length` is 0), in
// one pass over the caller's buffer. Throws utils::CouldNotComputeDigest.
std::vector<unsigned char> digestBuffer(const EVP_MD* md, const unsigned char* data,
                                        std::size_t length);

// Feeds `in` to `ctx` until its end, kStreamBlockSize bytes at a time. The
// end of the stream (eofbit/failbit) ends the input normally; a stream that
// is already failed when called, or that goes bad (badbit, including a
// streambuf that throws) while being read, throws utils::CouldNotComputeDigest.
void updateFromStream(EVP_MD_CTX* ctx, std::istream& in);

// The digest of everything left in `in`, as updateFromStream reads it.
std::vector<unsigned char> digestStream(const EVP_MD* md, std::istream& in);

// Finishes `ctx` and returns its digest. Throws utils::CouldNotComputeDigest.
std::vector<unsigned char> finishDigest(EVP_MD_CTX* ctx);

}  // namespace foundation::crypto::detail
