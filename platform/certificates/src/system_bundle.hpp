// The system's CA certificates: OpenSSL's default certificate file and
// directory (SSL_CERT_FILE and SSL_CERT_DIR when set), read once per process
// for each distinct pair of locations and shared, immutable, by every trust
// store that adds them.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <memory>
#include <string>
#include <vector>

namespace foundation::certificates::detail {

struct SystemBundle {
  std::string file;                           // the certificate file consulted
  std::string directories;                    // the directory list consulted (':'-separated)
  std::vector<X509Certificate> certificates;  // file first, then directories; no duplicates
};

// The bundle for the current environment. Never null; its certificate list
// is empty when nothing could be read (an empty result is not kept, so a
// bundle that appears later is found by a later call).
std::shared_ptr<const SystemBundle> systemBundle();

}  // namespace foundation::certificates::detail
