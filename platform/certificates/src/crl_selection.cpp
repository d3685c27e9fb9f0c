/*
 * Reduces CRLs from mixed sources to one per scope. Each candidate with a readable cRLNumber that
 * is no delta becomes a scope text and a number, and is compared with the one kept so far under
 * the same text; the winners end up in a stack that borrows them. Only pointers to the CRLs are
 * passed along, while the scope texts and numbers are copies that live for the one call.
 */
#include "crl_selection.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <new>
#include <string>

namespace foundation::certificates::detail {

namespace {

// The DER of `object` as text, empty when there is none.
template <class T>
std::string derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
  if (object == nullptr) {
    return {};
  }
  // Null makes the encoder allocate the buffer, which `owned` then frees.
  unsigned char* bytes = nullptr;
  const int length = encode(object, &bytes);
  if (length <= 0) {
    return {};
  }
  const openssl::OpenSSLBytes owned(bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// What makes two CRLs rivals: the same issuer, key and partition.
std::string scopeOf(X509_CRL* crl) {
  std::string scope = derOf<X509_NAME>(X509_CRL_get_issuer(crl), i2d_X509_NAME);
  int critical = 0;
  const openssl::UniquePtr<AUTHORITY_KEYID> keyId(static_cast<AUTHORITY_KEYID*>(
      X509_CRL_get_ext_d2i(crl, NID_authority_key_identifier, &critical, nullptr)));
  // Without a key identifier this part is written as "0:". Issuer bytes "ABC" with key "K" and no
  // distribution point give "3:ABC1:K".
  const std::string keyText =
      keyId && keyId->keyid != nullptr
          ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(keyId->keyid)),
                        static_cast<std::size_t>(ASN1_STRING_length(keyId->keyid)))
          : std::string();
  const openssl::UniquePtr<ISSUING_DIST_POINT> point(static_cast<ISSUING_DIST_POINT*>(
      X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr)));
  const std::string pointText = derOf<ISSUING_DIST_POINT>(point.get(), i2d_ISSUING_DIST_POINT);
  // Lengths first, so that no two different triples give one text.
  return std::to_string(scope.size()) + ":" + scope + std::to_string(keyText.size()) + ":" +
         keyText + pointText;
}

struct Candidate {
  X509_CRL* crl;
  std::string scope;
  openssl::UniquePtr<ASN1_INTEGER> number;
};

// True when `a` is newer than `b`.
bool newer(const Candidate& a, const Candidate& b) {
  // Compared as ASN.1 integers, since a cRLNumber may be too long for a native type.
  const int byNumber = ASN1_INTEGER_cmp(a.number.get(), b.number.get());
  if (byNumber != 0) {
    return byNumber > 0;
  }
  // A full tie is not newer, so the CRL that came first stays.
  return ASN1_TIME_compare(X509_CRL_get0_lastUpdate(a.crl), X509_CRL_get0_lastUpdate(b.crl)) > 0;
}

}  // namespace

BorrowedCrlStackPtr newestCrlPerIssuer(const std::vector<X509_CRL*>& candidates) {
  std::vector<Candidate> newest;
  for (X509_CRL* crl : candidates) {
    int critical = 0;
    openssl::UniquePtr<ASN1_INTEGER> number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, &critical, nullptr)));
    openssl::UniquePtr<ASN1_INTEGER> delta(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_delta_crl, &critical, nullptr)));
    if (!number || delta) {
      continue;
    }
    Candidate candidate{crl, scopeOf(crl), std::move(number)};
    bool placed = false;
    for (Candidate& kept : newest) {
      if (kept.scope == candidate.scope) {
        if (newer(candidate, kept)) {
          kept = std::move(candidate);
        }
        // Also set when the candidate loses, so that an older CRL is not appended as a scope of
        // its own.
        placed = true;
        break;
      }
    }
    if (!placed) {
      newest.push_back(std::move(candidate));
    }
  }
  ERR_clear_error();
  BorrowedCrlStackPtr stack(sk_X509_CRL_new_null());
  if (!stack) {
    throw std::bad_alloc();
  }
  for (const Candidate& kept : newest) {
    if (sk_X509_CRL_push(stack.get(), kept.crl) <= 0) {
      throw std::bad_alloc();
    }
  }
  return stack;
}

}  // namespace foundation::certificates::detail
