// foundation::openssl::UniquePtr<T>: the one home of the owning smart
// pointers for OpenSSL objects. Deleter<T> frees a T with the OpenSSL
// function made for it, so no OpenSSL object is ever freed by hand.
// Internal: included by sources and internal headers only, never installed.
//
// Types whose release has a choice to make (stacks that may or may not own
// their elements, memory from OPENSSL_malloc) have no Deleter<T>; they get a
// named deleter instead, so the choice is written where the pointer is made.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace foundation::openssl {

// Calls Free on the object; OpenSSL's free functions accept null.
template <class T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* object) const noexcept { Free(object); }
};

template <class T>
struct Deleter;

template <class T>
using UniquePtr = std::unique_ptr<T, Deleter<T>>;

// BIO_free returns int, so it does not fit FreeWith.
template <>
struct Deleter<BIO> {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// A BIO that heads a chain (as PKCS7_dataInit returns): BIO_free_all frees
// every BIO of the chain; on a lone BIO it is BIO_free.
struct BioChainDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainDeleter>;

template <>
struct Deleter<BIGNUM> : FreeWith<BIGNUM, BN_free> {};
template <>
struct Deleter<OSSL_LIB_CTX> : FreeWith<OSSL_LIB_CTX, OSSL_LIB_CTX_free> {};
template <>
struct Deleter<EVP_MD_CTX> : FreeWith<EVP_MD_CTX, EVP_MD_CTX_free> {};
template <>
struct Deleter<EVP_PKEY> : FreeWith<EVP_PKEY, EVP_PKEY_free> {};
template <>
struct Deleter<EVP_PKEY_CTX> : FreeWith<EVP_PKEY_CTX, EVP_PKEY_CTX_free> {};
template <>
struct Deleter<OSSL_PARAM_BLD> : FreeWith<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> {};
template <>
struct Deleter<OSSL_PARAM> : FreeWith<OSSL_PARAM, OSSL_PARAM_free> {};

// ASN1_INTEGER, ASN1_TIME, ASN1_OCTET_STRING, ASN1_BIT_STRING and
// ASN1_GENERALIZEDTIME are all this one struct; ASN1_STRING_free releases
// each of them as its own free function does.
template <>
struct Deleter<ASN1_STRING> : FreeWith<ASN1_STRING, ASN1_STRING_free> {};
template <>
struct Deleter<ASN1_OBJECT> : FreeWith<ASN1_OBJECT, ASN1_OBJECT_free> {};
template <>
struct Deleter<ASN1_TYPE> : FreeWith<ASN1_TYPE, ASN1_TYPE_free> {};

template <>
struct Deleter<X509> : FreeWith<X509, X509_free> {};
template <>
struct Deleter<X509_CRL> : FreeWith<X509_CRL, X509_CRL_free> {};
template <>
struct Deleter<X509_REVOKED> : FreeWith<X509_REVOKED, X509_REVOKED_free> {};
template <>
struct Deleter<X509_NAME> : FreeWith<X509_NAME, X509_NAME_free> {};
template <>
struct Deleter<X509_EXTENSION> : FreeWith<X509_EXTENSION, X509_EXTENSION_free> {};
template <>
struct Deleter<X509_ALGOR> : FreeWith<X509_ALGOR, X509_ALGOR_free> {};
template <>
struct Deleter<X509_STORE> : FreeWith<X509_STORE, X509_STORE_free> {};
template <>
struct Deleter<X509_STORE_CTX> : FreeWith<X509_STORE_CTX, X509_STORE_CTX_free> {};

// Decoded extensions. The last four are stacks underneath; their free
// functions release the elements too.
template <>
struct Deleter<BASIC_CONSTRAINTS> : FreeWith<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> {};
template <>
struct Deleter<AUTHORITY_KEYID> : FreeWith<AUTHORITY_KEYID, AUTHORITY_KEYID_free> {};
template <>
struct Deleter<ISSUING_DIST_POINT> : FreeWith<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free> {};
template <>
struct Deleter<POLICYINFO> : FreeWith<POLICYINFO, POLICYINFO_free> {};
template <>
struct Deleter<CERTIFICATEPOLICIES> : FreeWith<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free> {};
template <>
struct Deleter<EXTENDED_KEY_USAGE> : FreeWith<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> {};
template <>
struct Deleter<CRL_DIST_POINTS> : FreeWith<CRL_DIST_POINTS, CRL_DIST_POINTS_free> {};
template <>
struct Deleter<GENERAL_NAMES> : FreeWith<GENERAL_NAMES, GENERAL_NAMES_free> {};

// OSSL_HTTP_close would also end a connection set up by a callback; the
// service uses none, so freeing the context is all there is to do.
template <>
struct Deleter<OSSL_HTTP_REQ_CTX> : FreeWith<OSSL_HTTP_REQ_CTX, OSSL_HTTP_REQ_CTX_free> {};

template <>
struct Deleter<OCSP_REQUEST> : FreeWith<OCSP_REQUEST, OCSP_REQUEST_free> {};
template <>
struct Deleter<OCSP_RESPONSE> : FreeWith<OCSP_RESPONSE, OCSP_RESPONSE_free> {};
template <>
struct Deleter<OCSP_BASICRESP> : FreeWith<OCSP_BASICRESP, OCSP_BASICRESP_free> {};
template <>
struct Deleter<OCSP_CERTID> : FreeWith<OCSP_CERTID, OCSP_CERTID_free> {};
template <>
struct Deleter<AUTHORITY_INFO_ACCESS>
    : FreeWith<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free> {};

template <>
struct Deleter<PKCS7> : FreeWith<PKCS7, PKCS7_free> {};
template <>
struct Deleter<ESS_SIGNING_CERT> : FreeWith<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free> {};

template <>
struct Deleter<TS_REQ> : FreeWith<TS_REQ, TS_REQ_free> {};
template <>
struct Deleter<TS_RESP> : FreeWith<TS_RESP, TS_RESP_free> {};
template <>
struct Deleter<TS_RESP_CTX> : FreeWith<TS_RESP_CTX, TS_RESP_CTX_free> {};
template <>
struct Deleter<TS_VERIFY_CTX> : FreeWith<TS_VERIFY_CTX, TS_VERIFY_CTX_free> {};
template <>
struct Deleter<TS_TST_INFO> : FreeWith<TS_TST_INFO, TS_TST_INFO_free> {};
template <>
struct Deleter<TS_MSG_IMPRINT> : FreeWith<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> {};
template <>
struct Deleter<TS_STATUS_INFO> : FreeWith<TS_STATUS_INFO, TS_STATUS_INFO_free> {};

template <>
struct Deleter<OSSL_DECODER_CTX> : FreeWith<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free> {};

template <>
struct Deleter<SSL_CTX> : FreeWith<SSL_CTX, SSL_CTX_free> {};
template <>
struct Deleter<SSL> : FreeWith<SSL, SSL_free> {};

// An engine held with a functional reference (ENGINE_init succeeded): both
// the functional and the structural reference are dropped. The engine API
// is deprecated in OpenSSL 3, yet it is how Debian's PKCS#11 module
// (libengine-pkcs11-openssl) is reached, so its warnings are silenced here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct InitialisedEngineDeleter {
  void operator()(ENGINE* engine) const noexcept {
    ENGINE_finish(engine);
    ENGINE_free(engine);
  }
};
#pragma GCC diagnostic pop
using InitialisedEngine = std::unique_ptr<ENGINE, InitialisedEngineDeleter>;

// A stack that owns its certificates: each is X509_free'd with the stack.
struct OwnedX509StackDeleter {
  void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
using OwnedX509Stack = std::unique_ptr<STACK_OF(X509), OwnedX509StackDeleter>;

// A stack that borrows its certificates: only the stack itself is freed.
struct BorrowedX509StackDeleter {
  void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
};
using BorrowedX509Stack = std::unique_ptr<STACK_OF(X509), BorrowedX509StackDeleter>;

// A stack that owns its CRLs: each is X509_CRL_free'd with the stack.
struct OwnedCrlStackDeleter {
  void operator()(STACK_OF(X509_CRL) * stack) const noexcept {
    sk_X509_CRL_pop_free(stack, X509_CRL_free);
  }
};
using OwnedCrlStack = std::unique_ptr<STACK_OF(X509_CRL), OwnedCrlStackDeleter>;

// A stack that borrows its CRLs: only the stack itself is freed.
struct BorrowedCrlStackDeleter {
  void operator()(STACK_OF(X509_CRL) * stack) const noexcept { sk_X509_CRL_free(stack); }
};
using BorrowedCrlStack = std::unique_ptr<STACK_OF(X509_CRL), BorrowedCrlStackDeleter>;

// Memory OpenSSL allocated for the caller (texts from BN_bn2hex or
// X509_NAME_oneline, bytes from i2d_* with a null buffer): OPENSSL_free.
struct OpenSSLFree {
  void operator()(char* text) const noexcept { OPENSSL_free(text); }
  void operator()(unsigned char* bytes) const noexcept { OPENSSL_free(bytes); }
};
using OpenSSLString = std::unique_ptr<char, OpenSSLFree>;
using OpenSSLBytes = std::unique_ptr<unsigned char, OpenSSLFree>;

}  // namespace foundation::openssl
