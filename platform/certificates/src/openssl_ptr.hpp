// The names this service uses for its owning OpenSSL pointers; the deleters
// themselves live in foundation/openssl/unique_ptr.hpp.
#pragma once

#include <foundation/openssl/unique_ptr.hpp>

namespace foundation::certificates::detail {

using X509Ptr = openssl::UniquePtr<X509>;
using X509CrlPtr = openssl::UniquePtr<X509_CRL>;
using X509StorePtr = openssl::UniquePtr<X509_STORE>;
using X509StoreCtxPtr = openssl::UniquePtr<X509_STORE_CTX>;
using BioPtr = openssl::UniquePtr<BIO>;
using BignumPtr = openssl::UniquePtr<BIGNUM>;
using BorrowedX509StackPtr = openssl::BorrowedX509Stack;
using OwnedCrlStackPtr = openssl::OwnedCrlStack;
using BorrowedCrlStackPtr = openssl::BorrowedCrlStack;
using CertificatePoliciesPtr = openssl::UniquePtr<CERTIFICATEPOLICIES>;
using ExtendedKeyUsagePtr = openssl::UniquePtr<EXTENDED_KEY_USAGE>;
using DistPointsPtr = openssl::UniquePtr<CRL_DIST_POINTS>;
using OcspRequestPtr = openssl::UniquePtr<OCSP_REQUEST>;
using OcspResponsePtr = openssl::UniquePtr<OCSP_RESPONSE>;
using OcspBasicResponsePtr = openssl::UniquePtr<OCSP_BASICRESP>;
using OcspCertIdPtr = openssl::UniquePtr<OCSP_CERTID>;
using AuthorityInfoAccessPtr = openssl::UniquePtr<AUTHORITY_INFO_ACCESS>;
using OpenSSLStringPtr = openssl::OpenSSLString;
using OpenSSLBytesPtr = openssl::OpenSSLBytes;

}  // namespace foundation::certificates::detail
