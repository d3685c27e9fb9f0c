#include "system_bundle.hpp"

#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "pem_blocks.hpp"

namespace foundation::certificates::detail {
namespace {

// Upper bounds for what is read from the system locations. Debian's bundle
// is about 200 KiB; a file far beyond these is not a CA bundle.
constexpr std::uintmax_t kMaxBundleFileBytes = 64u << 20;
constexpr std::uintmax_t kMaxDirectoryFileBytes = 1u << 20;

std::string environmentOr(const char* variable, const char* fallback) {
  // secure_getenv, as OpenSSL itself reads these variables.
  const char* value = variable != nullptr ? secure_getenv(variable) : nullptr;
  return value != nullptr ? std::string(value) : std::string(fallback != nullptr ? fallback : "");
}

std::string readSmallFile(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > limit) {
    return {};
  }
  std::ifstream stream(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!stream.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    return {};
  }
  return text;
}

// Appends every certificate block of `text` that parses and is new. A
// damaged block is skipped: it can only make the bundle trust less.
void addCertificatesOf(const std::string& text, std::vector<X509Certificate>& certificates,
                       std::unordered_set<std::string>& seen) {
  const foundation::bytes::ByteReader reader(reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size());
  std::size_t next = 0;
  for (;;) {
    std::optional<PemBlockLocation> location;
    try {
      location = findCertificateBlock(reader, next);
    } catch (const CertificateException&) {
      return;  // a BEGIN line without END: nothing more follows
    }
    if (!location) {
      return;
    }
    next = location->end;
    const auto block = reader.subspan(location->begin, location->end - location->begin);
    if (!block) {
      return;
    }
    try {
      X509Certificate certificate(std::string(block->asStringView()));
      if (seen.insert(certificate.getSHA256Fingerprint()).second) {
        certificates.push_back(std::move(certificate));
      }
    } catch (const CertificateException&) {
      continue;
    }
  }
}

// The names X509_LOOKUP_hash_dir would open: eight hex digits, '.', digits.
bool isHashedName(const std::string& name) {
  if (name.size() < 10 || name[8] != '.') {
    return false;
  }
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, isHex) &&
         std::all_of(name.begin() + 9, name.end(), isDigit);
}

void addDirectory(const std::string& directory, std::vector<X509Certificate>& certificates,
                  std::unordered_set<std::string>& seen) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (isHashedName(name)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());  // a stable order, whatever readdir says
  for (const std::string& name : names) {
    addCertificatesOf(
        readSmallFile(std::filesystem::path(directory) / name, kMaxDirectoryFileBytes),
        certificates, seen);
  }
}

std::shared_ptr<const SystemBundle> loadBundle(std::string file, std::string directories) {
  auto bundle = std::make_shared<SystemBundle>();
  std::unordered_set<std::string> seen;
  if (!file.empty()) {
    addCertificatesOf(readSmallFile(file, kMaxBundleFileBytes), bundle->certificates, seen);
  }
  std::size_t start = 0;
  while (start <= directories.size()) {
    const std::size_t colon = directories.find(':', start);
    const std::size_t stop = colon == std::string::npos ? directories.size() : colon;
    if (stop > start) {
      addDirectory(directories.substr(start, stop - start), bundle->certificates, seen);
    }
    start = stop + 1;
  }
  bundle->file = std::move(file);
  bundle->directories = std::move(directories);
  return bundle;
}

struct EmptyBundle {};

}  // namespace

std::shared_ptr<const SystemBundle> systemBundle() {
  std::string file = environmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  std::string directories =
      environmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());

  // The locations of the first successful load are kept apart, so the usual
  // case (one environment for the whole process) takes no lock after it.
  static std::once_flag firstOnce;
  static std::shared_ptr<const SystemBundle> first;
  try {
    std::call_once(firstOnce, [&] {
      auto loaded = loadBundle(file, directories);
      if (loaded->certificates.empty()) {
        throw EmptyBundle{};  // leaves the flag unset: the next call tries again
      }
      first = std::move(loaded);
    });
  } catch (const EmptyBundle&) {
    return loadBundle(std::move(file), std::move(directories));
  }
  if (first->file == file && first->directories == directories) {
    return first;
  }

  static std::mutex othersMutex;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<const SystemBundle>> others;
  const std::lock_guard<std::mutex> lock(othersMutex);
  auto key = std::make_pair(file, directories);
  const auto found = others.find(key);
  if (found != others.end()) {
    return found->second;
  }
  auto loaded = loadBundle(std::move(file), std::move(directories));
  if (!loaded->certificates.empty()) {
    others.emplace(std::move(key), loaded);
  }
  return loaded;
}

}  // namespace foundation::certificates::detail
