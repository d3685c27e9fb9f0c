/*
 * Runs a fixed table of rules over an already built path and reports the first failure with its
 * depth. Each rule reads one certificate through OpenSSL's accessors and uses the position to
 * decide whether it applies. The rules keep no state and do not change the path, but the decoding
 * ones clear OpenSSL's error queue.
 */
#include "path_rules.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string_view>

#include "name_syntax.hpp"
#include "openssl_ptr.hpp"

namespace foundation::certificates::detail {
namespace {

using GeneralNamesPtr = openssl::UniquePtr<GENERAL_NAMES>;

bool isCa(X509* certificate) { return (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0; }

// Key usage bits when the extension is present, else none.
std::uint32_t presentKeyUsage(X509* certificate) {
  // The flag has to be tested first: X509_get_key_usage returns all bits set when the extension is
  // absent, which would make such a certificate look like one that may sign certificates and CRLs.
  if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) == 0) {
    return 0;
  }
  return X509_get_key_usage(certificate);
}

bool hasExtension(X509* certificate, int nid) {
  return X509_get_ext_by_NID(certificate, nid, -1) >= 0;
}

bool nameIsEmpty(const X509_NAME* name) { return X509_NAME_entry_count(name) == 0; }

// Decodes `extension` with OpenSSL's method for its type, when there is
// one; an extension of a type OpenSSL does not know counts as decoded.
bool decodes(X509_EXTENSION* extension) {
  const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
  if (method == nullptr) {
    return true;
  }
  void* decoded = X509V3_EXT_d2i(extension);
  if (decoded == nullptr) {
    // A failed decode is reported through the return value, so its queued errors are dropped
    // rather than left to appear in a later, unrelated message.
    ERR_clear_error();
    return false;
  }
  // Freed the way the method's type is freed.
  if (method->it != nullptr) {
    ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
  } else {
    method->ext_free(decoded);
  }
  return true;
}

// The view borrows the string's bytes and is valid only as long as the string. Its length comes
// from ASN.1, not from a terminator, so an embedded NUL stays in the view and fails the name
// checks.
std::string_view textOf(const ASN1_STRING* string) {
  return std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(string)),
                          static_cast<std::size_t>(ASN1_STRING_length(string)));
}

}  // namespace

std::optional<std::string> issuerNameIsNotEmpty(X509* certificate, const PathPosition&) {
  if (nameIsEmpty(X509_get_issuer_name(certificate))) {
    return "the issuer name is empty";
  }
  return std::nullopt;
}

std::optional<std::string> issuingSubjectIsNotEmpty(X509* certificate,
                                                    const PathPosition& position) {
  // Position alone decides for everything above the leaf. A leaf with only cRLSign counts as
  // issuing, so its empty subject fails here even when a critical subjectAltName is present.
  const bool issues = !position.leaf || isCa(certificate) ||
                      (presentKeyUsage(certificate) & (KU_KEY_CERT_SIGN | KU_CRL_SIGN)) != 0;
  if (issues && nameIsEmpty(X509_get_subject_name(certificate))) {
    return "the subject of a certificate that issues certificates or CRLs is empty";
  }
  return std::nullopt;
}

std::optional<std::string> emptySubjectHasCriticalAltName(X509* certificate,
                                                          const PathPosition& position) {
  if (position.anchor || !nameIsEmpty(X509_get_subject_name(certificate))) {
    return std::nullopt;
  }
  const int index = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1);
  // The index is tested first, since it is negative when the extension is absent.
  if (index < 0 || X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) != 1) {
    return "the subject is empty and the subjectAltName is not present and critical";
  }
  return std::nullopt;
}

std::optional<std::string> anchorIsCa(X509* certificate, const PathPosition& position) {
  // Only v3 certificates can carry extensions, so an older anchor has no way to state cA=TRUE.
  if (position.anchor && X509_get_version(certificate) == X509_VERSION_3 && !isCa(certificate)) {
    return "the trust anchor is a v3 certificate without basicConstraints cA=TRUE";
  }
  return std::nullopt;
}

std::optional<std::string> certificateSigningNeedsCa(X509* certificate,
                                                     const PathPosition& position) {
  if (!position.anchor && (presentKeyUsage(certificate) & KU_KEY_CERT_SIGN) != 0 &&
      !isCa(certificate)) {
    return "keyUsage keyCertSign without basicConstraints cA=TRUE";
  }
  return std::nullopt;
}

std::optional<std::string> extensionsAreWellFormed(X509* certificate, const PathPosition&) {
  const int count = X509_get_ext_count(certificate);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* extension = X509_get_ext(certificate, i);
    const ASN1_OBJECT* type = X509_EXTENSION_get_object(extension);
    // Compares with the earlier extensions only, which meets each pair once: the third is compared
    // with the first and second. Comparing object identifiers also catches repeats of types
    // OpenSSL does not know.
    for (int j = 0; j < i; ++j) {
      if (OBJ_cmp(type, X509_EXTENSION_get_object(X509_get_ext(certificate, j))) == 0) {
        return "an extension appears twice";
      }
    }
    if (!decodes(extension)) {
      return "an extension does not decode";
    }
  }
  // Decoding alone does not settle this: an empty purpose list can be a readable sequence, so the
  // purposes are counted separately.
  if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0) {
    ExtendedKeyUsagePtr usages(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    if (!usages || sk_ASN1_OBJECT_num(usages.get()) == 0) {
      return "the extKeyUsage lists no purpose";
    }
  }
  return std::nullopt;
}

std::optional<std::string> nameConstraintsOnlyOnCas(X509* certificate,
                                                    const PathPosition& position) {
  // Only the leaf needs the test; a certificate higher on the path has the role of an issuer.
  if (position.leaf && !isCa(certificate) && hasExtension(certificate, NID_name_constraints)) {
    return "nameConstraints on a certificate that is not a CA";
  }
  return std::nullopt;
}

std::optional<std::string> altNamesAreWellFormed(X509* certificate, const PathPosition& position) {
  // Absence is settled here, so a null result from the decode below means an unreadable extension,
  // not a missing one.
  if (position.anchor || !hasExtension(certificate, NID_subject_alt_name)) {
    return std::nullopt;
  }
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  ERR_clear_error();
  if (!names) {
    return "the subjectAltName does not decode";
  }
  if (sk_GENERAL_NAME_num(names.get()) == 0) {
    return "the subjectAltName is empty";
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    // The type tells which member of the union `d` is set; another member must not be read.
    switch (name->type) {
      case GEN_DNS:
        // Wildcards are allowed here by the default argument, so "*.example.com" passes, while
        // "a.*.com" fails.
        if (!isWellFormedDnsName(textOf(name->d.dNSName))) {
          return "a subjectAltName dNSName is malformed";
        }
        break;
      case GEN_EMAIL:
        if (!isWellFormedMailbox(textOf(name->d.rfc822Name))) {
          return "a subjectAltName rfc822Name is malformed";
        }
        break;
      case GEN_IPADD:
        if (!isWellFormedIpAddress(
                static_cast<std::size_t>(ASN1_STRING_length(name->d.iPAddress)))) {
          return "a subjectAltName iPAddress is neither 4 nor 16 octets";
        }
        break;
      default:
        break;  // other forms are not checked
    }
  }
  return std::nullopt;
}

std::optional<PathRuleFailure> checkPathRules(const std::vector<X509*>& path) {
  // The order matters for the report: when a certificate breaks several rules, the earliest in
  // this table is the one named.
  static constexpr PathRule kRules[] = {
      issuerNameIsNotEmpty,           issuingSubjectIsNotEmpty,
      emptySubjectHasCriticalAltName, anchorIsCa,
      certificateSigningNeedsCa,      extensionsAreWellFormed,
      nameConstraintsOnlyOnCas,       altNamesAreWellFormed,
  };
  // The lone certificate would be leaf and anchor at once; from two upwards no position is both.
  if (path.size() < 2) {
    return std::nullopt;
  }
  for (std::size_t depth = 0; depth < path.size(); ++depth) {
    // For a path of three, depth 0 is the leaf, depth 1 is neither, and depth 2 is the anchor.
    const PathPosition position{depth, depth == 0, depth + 1 == path.size()};
    for (const PathRule rule : kRules) {
      if (std::optional<std::string> failure = rule(path[depth], position)) {
        return PathRuleFailure{depth, std::move(*failure)};
      }
    }
  }
  return std::nullopt;
}

}  // namespace foundation::certificates::detail
