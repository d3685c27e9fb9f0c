// Test doubles of the system's CA certificate locations: a temporary hashed
// directory and bundle file that SSL_CERT_DIR and SSL_CERT_FILE name while
// the object lives.
//
//   zy::testing::SystemCertificates system;   // both empty
//   system.addToDirectory(root);              // <subject hash>.0, PEM
//   store.addSystemCertificates(TrustStore::Usage::CodeSigning, true);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "test_pki.hpp"

namespace zy::testing {

// Sets an environment variable for the lifetime of the object and puts the
// old value (or its absence) back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The name X509_LOOKUP_hash_dir opens for `cert`: its subject hash in eight
// lower-case hex digits, '.', `index`.
std::string hashedName(const Cert& cert, int index = 0);

class SystemCertificates {
 public:
  // A fresh directory without certificates and a bundle file not yet made.
  SystemCertificates();

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& file() const { return file_; }

  // Writes `cert` as PEM under its hashed name with `index`.
  void addToDirectory(const Cert& cert, int index = 0) const;
  // Appends `cert` as PEM to the bundle file.
  void addToBundle(const Cert& cert) const;

 private:
  TempDir dir_;
  std::filesystem::path directory_;
  std::filesystem::path file_;
  ScopedEnv directoryVariable_;
  ScopedEnv fileVariable_;
};

}  // namespace zy::testing
