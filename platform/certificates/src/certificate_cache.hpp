// The process-wide cache of parsed certificates, keyed by their DER bytes.
//
// Parsing a certificate with OpenSSL 3.0 costs about 100 to 200 us, most of
// it setting up the provider decoders for the public key under locks that
// every thread of the process shares; eight threads parse no faster than
// one. The same certificates come back again and again: the built-in roots
// in both default stores, the signer and intermediates of every file of a
// batch signed by one publisher, the signer of each file a host verifies
// repeatedly. Each distinct encoding is parsed once while it is cached.
//
// Only the parsed certificate is shared, which is immutable (see
// certificate_impl.hpp); no verdict is kept anywhere, so validation time,
// CRLs and trust stores count afresh on every validation. Input that does
// not parse is not kept either: it is parsed, and refused, every time.
#pragma once

#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foundation::certificates::detail {

// Bounds of the cache. A certificate is a few KiB in memory, so a full cache
// holds a few MiB at most. The least recently used certificate of a shard
// makes room for a new one; certificates still in use elsewhere live on.
inline constexpr std::size_t kCertificateCacheShards = 16;           // locks, by hash of the bytes
inline constexpr std::size_t kCertificateCacheEntriesPerShard = 16;  // 256 in all
// Larger encodings are parsed every time rather than pin much memory.
inline constexpr std::size_t kMaxCachedCertificateBytes = 16 * 1024;

using CertificateImplPtr = std::shared_ptr<const X509Certificate::Impl>;

// The certificate parsed from `der`: the cached one with exactly these
// bytes, or the result of `parse` (which must parse exactly `der`), then
// kept. When two threads parse the same bytes at once, both get the one
// that was kept first. Exceptions of `parse` pass unchanged.
CertificateImplPtr cachedCertificate(foundation::bytes::ByteReader der,
                                     const std::function<CertificateImplPtr()>& parse);

// What the cache holds, for its tests. A certificate's bytes decide its
// shard; a shard lists its certificates by recency and indexes them by their
// bytes, and both must always name the same ones.
std::size_t certificateCacheShardOf(foundation::bytes::ByteReader der);
struct CertificateCacheContents {
  std::vector<std::string> listed;   // the DER bytes, most recently used first
  std::vector<std::string> indexed;  // the index's keys, sorted
};
CertificateCacheContents certificateCacheContents(std::size_t shard);

}  // namespace foundation::certificates::detail
