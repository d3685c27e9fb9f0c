// Owning smart pointers for the OpenSSL objects this service creates: one
// deleter per type, so no OpenSSL object is ever freed by hand.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace foundation::certificates::detail {

template <class T, void (*Free)(T*)>
struct OpenSSLDeleter {
  void operator()(T* object) const noexcept { Free(object); }
};

// BIO_free returns int; wrap it so it fits the deleter signature.
inline void freeBio(BIO* bio) { BIO_free(bio); }
// Stacks whose elements are borrowed: only the stack itself is freed.
inline void freeBorrowedX509Stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
// Stacks that own their elements.
inline void freeOwnedCrlStack(STACK_OF(X509_CRL) * stack) {
  sk_X509_CRL_pop_free(stack, X509_CRL_free);
}
inline void freeOpenSSLString(char* text) { OPENSSL_free(text); }
inline void freeOpenSSLBytes(unsigned char* bytes) { OPENSSL_free(bytes); }

using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509, X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSSLDeleter<X509_CRL, X509_CRL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLDeleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, OpenSSLDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO, freeBio>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BIGNUM, BN_free>>;
using BorrowedX509StackPtr =
    std::unique_ptr<STACK_OF(X509), OpenSSLDeleter<STACK_OF(X509), freeBorrowedX509Stack>>;
using OwnedCrlStackPtr =
    std::unique_ptr<STACK_OF(X509_CRL), OpenSSLDeleter<STACK_OF(X509_CRL), freeOwnedCrlStack>>;
using CertificatePoliciesPtr =
    std::unique_ptr<CERTIFICATEPOLICIES,
                    OpenSSLDeleter<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>>;
using ExtendedKeyUsagePtr =
    std::unique_ptr<EXTENDED_KEY_USAGE,
                    OpenSSLDeleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using DistPointsPtr =
    std::unique_ptr<CRL_DIST_POINTS, OpenSSLDeleter<CRL_DIST_POINTS, CRL_DIST_POINTS_free>>;
using OpenSSLStringPtr = std::unique_ptr<char, OpenSSLDeleter<char, freeOpenSSLString>>;
using OpenSSLBytesPtr =
    std::unique_ptr<unsigned char, OpenSSLDeleter<unsigned char, freeOpenSSLBytes>>;

}  // namespace foundation::certificates::detail
