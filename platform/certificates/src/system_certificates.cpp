#include "system_certificates.hpp"

#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "pem_blocks.hpp"
#include "system_directory.hpp"
#include "system_files.hpp"

namespace foundation::certificates::detail {
namespace {

std::string environmentOr(const char* variable, const char* fallback) {
  // secure_getenv, as OpenSSL itself reads these variables.
  const char* value = variable != nullptr ? secure_getenv(variable) : nullptr;
  return value != nullptr ? std::string(value) : std::string(fallback != nullptr ? fallback : "");
}

// Appends every certificate block of `text` that parses and is new. A
// damaged block is skipped: it can only make the bundle trust less.
void addCertificatesOf(const std::string& text, std::vector<X509Certificate>& certificates) {
  const foundation::bytes::ByteReader reader(reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size());
  std::unordered_set<std::string> seen;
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

// The directories of the list that hold hashed names, ':'-separated.
std::string hashedDirectories(const std::string& directories) {
  std::string hashed;
  for (const std::string& directory : splitDirectories(directories)) {
    if (!hashedNames(directory).empty()) {
      hashed += (hashed.empty() ? "" : ":") + directory;
    }
  }
  return hashed;
}

std::shared_ptr<const SystemCertificates> find(std::string file, std::string directories) {
  auto found = std::make_shared<SystemCertificates>();
  const std::string hashed = hashedDirectories(directories);
  if (!hashed.empty()) {
    found->directory = &systemDirectory(hashed);
  } else if (!file.empty()) {
    addCertificatesOf(readSmallFile(file, kMaxBundleFileBytes), found->bundle);
  }
  found->file = std::move(file);
  found->directories = std::move(directories);
  return found;
}

struct NothingFound {};

}  // namespace

std::shared_ptr<const SystemCertificates> systemCertificates() {
  std::string file = environmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  std::string directories =
      environmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());

  // The locations of the first successful search are kept apart, so the
  // usual case (one environment for the whole process) takes no lock after
  // it.
  static std::once_flag firstOnce;
  static std::shared_ptr<const SystemCertificates> first;
  try {
    std::call_once(firstOnce, [&] {
      auto found = find(file, directories);
      if (found->empty()) {
        throw NothingFound{};  // leaves the flag unset: the next call tries again
      }
      first = std::move(found);
    });
  } catch (const NothingFound&) {
    return find(std::move(file), std::move(directories));
  }
  if (first->file == file && first->directories == directories) {
    return first;
  }

  static std::mutex othersMutex;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<const SystemCertificates>>
      others;
  const std::lock_guard<std::mutex> lock(othersMutex);
  auto key = std::make_pair(file, directories);
  const auto known = others.find(key);
  if (known != others.end()) {
    return known->second;
  }
  auto found = find(std::move(file), std::move(directories));
  if (!found->empty()) {
    others.emplace(std::move(key), found);
  }
  return found;
}

}  // namespace foundation::certificates::detail
