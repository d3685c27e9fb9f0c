#include "certificate_cache.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "certificate_impl.hpp"

namespace foundation::certificates::detail {
namespace {

// One lock's worth of the cache: a recency list (most recent first) and an
// index into it by the DER bytes, which the listed certificates own.
class Shard {
 public:
  CertificateImplPtr find(std::string_view der) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(der);
    if (found == index_.end()) {
      return nullptr;
    }
    recency_.splice(recency_.begin(), recency_, found->second);
    return *found->second;
  }

  // Keeps `parsed` unless a certificate with its bytes is already kept, and
  // answers the one kept.
  CertificateImplPtr keep(CertificateImplPtr parsed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string_view der = bytesOf(*parsed);
    const auto found = index_.find(der);
    if (found != index_.end()) {
      recency_.splice(recency_.begin(), recency_, found->second);
      return *found->second;
    }
    if (recency_.size() == kCertificateCacheEntriesPerShard) {
      index_.erase(bytesOf(*recency_.back()));
      recency_.pop_back();
    }
    recency_.push_front(parsed);
    try {
      index_.emplace(der, recency_.begin());
    } catch (...) {
      recency_.pop_front();  // what is listed is always indexed
      throw;
    }
    return parsed;
  }

  CertificateCacheContents contents() {
    const std::lock_guard<std::mutex> lock(mutex_);
    CertificateCacheContents contents;
    for (const CertificateImplPtr& listed : recency_) {
      contents.listed.emplace_back(bytesOf(*listed));
    }
    // The keys only: an entry the list no longer holds must not be followed.
    for (const auto& entry : index_) {
      contents.indexed.emplace_back(entry.first);
    }
    std::sort(contents.indexed.begin(), contents.indexed.end());
    return contents;
  }

 private:
  static std::string_view bytesOf(const X509Certificate::Impl& impl) {
    return std::string_view(reinterpret_cast<const char*>(impl.der.data()), impl.der.size());
  }

  std::mutex mutex_;
  std::list<CertificateImplPtr> recency_;
  std::unordered_map<std::string_view, std::list<CertificateImplPtr>::iterator> index_;
};

std::array<Shard, kCertificateCacheShards>& shards() {
  // Never destroyed: certificates may still be parsed while other static
  // objects are destroyed at exit.
  static auto* const all = new std::array<Shard, kCertificateCacheShards>();
  return *all;
}

std::size_t shardOf(std::string_view bytes) {
  return std::hash<std::string_view>()(bytes) % kCertificateCacheShards;
}

}  // namespace

CertificateImplPtr cachedCertificate(foundation::bytes::ByteReader der,
                                     const std::function<CertificateImplPtr()>& parse) {
  const std::string_view bytes = der.asStringView();
  if (bytes.empty() || bytes.size() > kMaxCachedCertificateBytes) {
    return parse();
  }
  Shard& shard = shards()[shardOf(bytes)];
  if (CertificateImplPtr cached = shard.find(bytes)) {
    return cached;
  }
  // Parsed outside the lock: the parse is what takes time.
  return shard.keep(parse());
}

std::size_t certificateCacheShardOf(foundation::bytes::ByteReader der) {
  return shardOf(der.asStringView());
}

CertificateCacheContents certificateCacheContents(std::size_t shard) {
  return shards().at(shard).contents();
}

}  // namespace foundation::certificates::detail
