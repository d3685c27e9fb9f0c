#include "chain_status.hpp"

#include <openssl/x509_vfy.h>

namespace foundation::certificates::detail {

CertificateChainStatus chainStatusForVerifyError(int error) noexcept {
  switch (error) {
    case X509_V_OK:
      return CertificateChainStatus::Valid;

    // No path to a certificate of the trust store.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CertificateChainStatus::UntrustedRoot;

    // A signature that does not verify, or a certificate that cannot be read.
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
    case X509_V_ERR_AKID_SKID_MISMATCH:
    case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
    case X509_V_ERR_NO_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH:
      return CertificateChainStatus::InvalidChain;

    case X509_V_ERR_CERT_REVOKED:
      return CertificateChainStatus::Revoked;

    // Revocation checking asked for, and no CRL that can be used.
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
      return CertificateChainStatus::RevocationUnknown;

    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateChainStatus::Expired;

    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateChainStatus::NotYetValid;

    // Issuer not a CA, path length, key usage, unhandled critical extension,
    // purpose, policy, name constraints, and every other failure.
    default:
      return CertificateChainStatus::PolicyViolation;
  }
}

}  // namespace foundation::certificates::detail
