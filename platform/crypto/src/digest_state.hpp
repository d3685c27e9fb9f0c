// DigestState: what a DigestEngine carries between calls.
#pragma once

#include <openssl/evp.h>

#include <foundation/crypto/crypto.hpp>
#include <foundation/openssl/unique_ptr.hpp>

namespace foundation::crypto::detail {

struct DigestState {
  // Owned by the provider, which the engine keeps alive.
  const EVP_MD* md = nullptr;
  // The incremental digest of addData; always initialised with `md`.
  openssl::UniquePtr<EVP_MD_CTX> ctx;
};

}  // namespace foundation::crypto::detail
