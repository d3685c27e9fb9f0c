// What one shard of the certificate cache holds after it has let its least
// recently used certificate go: the list and the index still name the same
// certificates, and the one that went is parsed anew. This program compiles
// the cache itself, with stand-in certificates that are only their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certificate_cache.hpp"
#include "certificate_impl.hpp"

namespace {

namespace fc = foundation::certificates;
namespace detail = foundation::certificates::detail;

foundation::bytes::ByteReader readerOf(const std::string& bytes) {
  return foundation::bytes::ByteReader(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size());
}

detail::CertificateImplPtr standIn(const std::string& bytes) {
  auto impl = std::make_shared<fc::X509Certificate::Impl>();
  impl->der.assign(bytes.begin(), bytes.end());
  return impl;
}

TEST(CertificateCacheContents, EvictionUnlistsAndUnindexesTheLeastRecentlyUsed) {
  constexpr std::size_t kPlaces = detail::kCertificateCacheEntriesPerShard;
  // kPlaces + 1 encodings that fall into one shard.
  std::vector<std::vector<std::string>> byShard(detail::kCertificateCacheShards);
  std::size_t shard = 0;
  for (int i = 0; byShard[shard].size() < kPlaces + 1; ++i) {
    const std::string bytes = "stand-in certificate " + std::to_string(i);
    shard = detail::certificateCacheShardOf(readerOf(bytes));
    byShard[shard].push_back(bytes);
  }
  const std::vector<std::string>& e = byShard[shard];
  ASSERT_TRUE(detail::certificateCacheContents(shard).listed.empty());

  // Every stand-in stays alive here, so that the bytes a stale index entry
  // points into can still be read.
  std::vector<detail::CertificateImplPtr> kept;
  int parses = 0;
  const auto cached = [&](const std::string& bytes) {
    return detail::cachedCertificate(readerOf(bytes), [&] {
      ++parses;
      kept.push_back(standIn(bytes));
      return kept.back();
    });
  };
  for (std::size_t i = 0; i < kPlaces; ++i) {
    cached(e[i]);
  }
  const detail::CertificateImplPtr first = cached(e[0]);  // now the most recent
  EXPECT_EQ(parses, static_cast<int>(kPlaces));
  cached(e[kPlaces]);  // e[1], the least recently used, goes

  std::vector<std::string> expected = {e[kPlaces], e[0]};
  for (std::size_t i = kPlaces - 1; i >= 2; --i) {
    expected.push_back(e[i]);
  }
  const detail::CertificateCacheContents contents = detail::certificateCacheContents(shard);
  ASSERT_EQ(contents.listed, expected) << "the recency list after eviction";
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(contents.indexed, expected) << "the index after eviction";

  EXPECT_EQ(cached(e[0]), first);
  const int before = parses;
  EXPECT_NE(cached(e[1]), kept[1]);  // parsed again
  EXPECT_EQ(parses, before + 1);
}

}  // namespace
