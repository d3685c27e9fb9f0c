// DigestState: what a DigestEngine carries between calls.
#pragma once

#include <openssl/evp.h>

#include <foundation/crypto/crypto.hpp>

#include "openssl_ptr.hpp"

namespace foundation::crypto::detail {

struct DigestState {
  // Owned by the provider, which the engine keeps alive.
  const EVP_MD* md = nullptr;
  // The incremental digest of addData; always initialised with `md`.
  EvpMdCtxPtr ctx;
};

}  // namespace foundation::crypto::detail
