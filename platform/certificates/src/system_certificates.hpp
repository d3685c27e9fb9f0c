// The system's CA certificates for the current environment: OpenSSL's
// default certificate directory and file (SSL_CERT_DIR and SSL_CERT_FILE
// when set, read with secure_getenv as OpenSSL does).
//
// Where a hashed directory exists, its certificates are looked up by subject
// when a path needs one (SystemDirectory) and the file is not read: on
// Debian both hold the same certificates, and reading either in full costs
// tens of milliseconds per process. Only where no directory of the list
// holds a hashed name is the file read, in full.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <string>
#include <vector>

namespace foundation::certificates::detail {

class SystemDirectory;

struct SystemCertificates {
  std::string file;         // the certificate file consulted
  std::string directories;  // the directory list consulted (':'-separated)
  // The hashed directories of `directories`, when there is one; null
  // otherwise.
  const SystemDirectory* directory = nullptr;
  // Without a hashed directory: the file's certificates, without duplicates.
  std::vector<X509Certificate> bundle;

  bool empty() const noexcept { return directory == nullptr && bundle.empty(); }
};

// The system certificates for the current environment, worked out once per
// process for each distinct pair of locations and shared, immutable, by
// every trust store that adds them. Never null; empty() when nothing could be
// found (an empty result is not kept, so certificates that appear later are
// found by a later call).
std::shared_ptr<const SystemCertificates> systemCertificates();

}  // namespace foundation::certificates::detail
