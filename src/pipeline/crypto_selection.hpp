// The digest engine and RSA verifier a verification uses, chosen from the
// options' digest method and the signer's public key.
#pragma once

#include <foundation/certificates/certificates.hpp>
#include <foundation/crypto/crypto.hpp>
#include <foundation/crypto/utils.hpp>
#include <memory>

namespace foundation::codesigning_verifier {

// createDigestEngine: MD5, SHA-1, SHA-224, SHA-256, SHA-384 or SHA-512 for
// the values 0 to 5. Throws CodesigningException (code 12) for any other
// value, without asking the engine, and when the engine refuses.
std::shared_ptr<foundation::crypto::interfaces::IDigestEngine> createDigestEngine(
    foundation::crypto::utils::DigestMethod digestMethod,
    const foundation::crypto::CryptoEngine& engine);

// createVerifier: an RSA verifier for the signer's key. Throws
// CodesigningException: 12 for an EC key, an unknown key type, an RSA size
// other than 1024, 2048 or 4096, or a failing service; 17 for a key the
// crypto service calls invalid (its own text).
std::shared_ptr<foundation::crypto::interfaces::IVerifier> createVerifier(
    const foundation::certificates::X509Certificate& signer,
    foundation::crypto::utils::RSAPaddingMode padding, foundation::crypto::CryptoEngine& engine);

// createRSAVerifier: the verifier of the key's size, tried in the order 2048,
// 4096, 1024. Throws CodesigningException (code 12) for any other size;
// crypto service exceptions pass unchanged (createVerifier translates them).
std::shared_ptr<foundation::crypto::interfaces::IVerifier> createRSAVerifier(
    const foundation::certificates::PublicKeyInfo& keyInfo,
    foundation::crypto::utils::RSAPaddingMode padding, foundation::crypto::CryptoEngine& engine);

}  // namespace foundation::codesigning_verifier
