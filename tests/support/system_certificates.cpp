/*
 * Redirects OpenSSL's default CA locations to a temporary folder by overriding two environment
 * variables, and restores them on destruction. The member order carries this: the paths exist
 * before the variables are set, and the variables are restored before the folder is deleted.
 * Certificates added later are written as PEM files that OpenSSL finds through those variables.
 */
#include "system_certificates.hpp"

#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zy::testing {

// Only the pointer `name` is kept, so the string must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::string hashedName(const Cert& cert, int index) {
  char name[32];
  // A hash of 0x1a2b with index 0 gives "00001a2b.0".
  std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(cert.x509()), index);
  return name;
}

SystemCertificates::SystemCertificates()
    : directory_(dir_.path() / "certs"),
      file_(dir_.path() / "bundle.pem"),
      directoryVariable_(X509_get_default_cert_dir_env(), directory_.string()),
      fileVariable_(X509_get_default_cert_file_env(), file_.string()) {
  std::filesystem::create_directory(directory_);
}

void SystemCertificates::addToDirectory(const Cert& cert, int index) const {
  writeFile(directory_ / hashedName(cert, index), cert.pem());
}

void SystemCertificates::addToBundle(const Cert& cert) const {
  std::ofstream bundle(file_, std::ios::app);
  bundle << cert.pem();
  if (!bundle) {
    throw std::runtime_error("cannot write " + file_.string());
  }
}

}  // namespace zy::testing
