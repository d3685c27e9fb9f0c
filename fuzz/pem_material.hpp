// The PEM blocks of a material file, read with plain OpenSSL (the material
// is ours; the code under test does not read it for the reference).
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>

#include <foundation/openssl/unique_ptr.hpp>
#include <string>
#include <vector>

#include "fuzz_material.hpp"

namespace zy::fuzz {

struct PemBlock {
  std::string name;  // "CERTIFICATE", "X509 CRL", ...
  std::vector<unsigned char> der;
};

inline std::vector<PemBlock> pemBlocks(const std::string& text) {
  namespace ossl = foundation::openssl;
  const ossl::UniquePtr<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) {
    violated("cannot read material");
  }
  std::vector<PemBlock> blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
      ERR_clear_error();
      return blocks;
    }
    const ossl::OpenSSLString ownedName(name);
    const ossl::OpenSSLString ownedHeader(header);
    const ossl::OpenSSLBytes ownedData(data);
    blocks.push_back({name, std::vector<unsigned char>(data, data + length)});
  }
}

}  // namespace zy::fuzz
