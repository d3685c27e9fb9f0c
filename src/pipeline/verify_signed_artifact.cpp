/*
 * Runs the certificate, pinning and signature checks of one verification and picks the one outcome
 * the caller sees. Each check leaves a status or a stored exception, so a stored failure does not
 * stop the next check, and the root found by the certificate check is handed on to pinning. Only
 * after all three does the decision rank the failures, in another order than they ran.
 * verifyAndReport wraps this, logs failures and strips the exception text down to the code.
 */
#include "pipeline/verify_signed_artifact.hpp"

#include <foundation/crypto/crypto.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "pipeline/certificate_requirements.hpp"
#include "pipeline/crypto_selection.hpp"
#include "core/library_logger.hpp"
#include "core/neutral_results.hpp"
#include "pipeline/signer_validation.hpp"
#include "report/check_descriptions.hpp"

namespace foundation::codesigning_verifier {

namespace {

namespace certs = foundation::certificates;
namespace crypto = foundation::crypto;
namespace utils = foundation::crypto::utils;

// The signature over the data, which is hashed here, or over a digest its
// reader made with the options' method.
template <class T>
utils::SignatureVerificationStatus checkSignature(T& data,
                                                  const std::vector<unsigned char>& signature,
                                                  crypto::interfaces::IVerifier& verifier,
                                                  crypto::interfaces::IDigestEngine& digest) {
  return crypto::verify(data, signature, verifier, digest);
}

// Chosen over the template for a SignedDigest, because overload resolution prefers a plain
// function when both match equally well. The value is already a digest, so it goes to verifyDigest
// and is not hashed a second time.
utils::SignatureVerificationStatus checkSignature(SignedDigest& data,
                                                  const std::vector<unsigned char>& signature,
                                                  crypto::interfaces::IVerifier& verifier,
                                                  crypto::interfaces::IDigestEngine& digest) {
  return crypto::verifyDigest(data.value, signature, verifier, digest);
}

// The value of a check's result before the check has run.
CodesigningVerificationStatus notYetChecked() {
  // The code -1 is not 0, so a result that was never filled in cannot pass as a success in the
  // decision.
  return CodesigningVerificationStatus(ErrorCode(-1), neutralValidationResults());
}

}  // namespace

template <class T>
CodesigningVerificationStatus verifySignedArtifact(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const certs::X509Certificate& leaf, const certs::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const certs::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report,
    const CertificateRequirements* requirements) {
  CodesigningVerificationStatus certificateResult = notYetChecked();
  CodesigningVerificationStatus pinningResult = notYetChecked();
  CodesigningVerificationStatus signatureResult = notYetChecked();
  // Exceptions are kept here instead of thrown, so that the later checks still run and the
  // decision can rank them.
  std::optional<CodesigningException> certificateFailure;
  std::optional<CodesigningException> pinningFailure;
  std::optional<CodesigningException> signatureFailure;
  std::optional<certs::X509Certificate> root;

  // Certificate check; its root is what pinning checks.
  SignerValidationDetail detail;
  RequirementsOutcome required;
  // A std::runtime_error from either call below becomes code 13, whatever code it carried. If the
  // validation itself throws, root stays empty and pinning is asked without one; if only the
  // requirements throw, root has already been set.
  try {
    // The detail is asked for only when a report or requirements will read it.
    auto validated =
        validateSignerCertificate(signingTime, leaf, chain, trustStore, options,
                                  report != nullptr || requirements != nullptr ? &detail : nullptr);
    certificateResult = validated.first;
    root = std::move(validated.second);
    // The requirements see the result, root and detail of the validation, and what they return
    // replaces the result, so this must come after it.
    if (requirements != nullptr) {
      certificateResult =
          applyCertificateRequirements(*requirements, certificateResult, root, detail, required);
    }
  } catch (const std::runtime_error& e) {
    // Certificate and crypto service exceptions, CodesigningException too.
    certificateFailure.emplace(e.what(), ErrorCode(13));
  }
  // Written now, not at the end, so the report keeps this check even when the signature check ends
  // the call early.
  if (report != nullptr) {
    report->signer(leaf);
    report::describeCertificateCheck(*report, leaf, signingTime, certificateResult, detail,
                                     certificateFailure, required);
  }

  // Pinning check, whatever the certificate check found.
  try {
    pinningResult = pinningVerifier.verify(std::optional<certs::X509Certificate>(leaf), root);
  } catch (const CodesigningException& e) {
    // The copy keeps the exception's own code, unlike the certificate check, which sets 13. Other
    // exception types are not caught and leave the call.
    pinningFailure.emplace(e);
  }
  if (report != nullptr) {
    report::describePinningCheck(*report, leaf, root, pinningResult, pinningFailure);
  }

  // Signature check. Fresh provider, engine, digest engine and verifier on
  // every call; a CodesigningException of the object selection (12, 17) is
  // not caught and ends the call here.
  try {
    const std::shared_ptr<crypto::interfaces::ICryptoProvider> provider =
        std::make_shared<crypto::cryptopp::CryptoProvider>();
    crypto::CryptoEngine engine(provider);
    const auto digestEngine = createDigestEngine(options.getDigestMethod(), engine);
    const auto verifier = createVerifier(leaf, options.getRSAPaddingMode(), engine);
    // Only SignedDigest has a method member to compare, so the test is compiled for that type
    // alone. A mismatch is thrown as CouldNotComputeDigest and so ends up as code 18 below, before
    // the digest is checked against the signature.
    if constexpr (std::is_same_v<T, SignedDigest>) {
      if (data.method != options.getDigestMethod()) {
        throw utils::CouldNotComputeDigest("The data was hashed with another digest method");
      }
    }
    // Handlers are tried from the top, so the general utils::Exception stands after the two
    // specific ones, which keeps 17 and 18 apart from 12.
    signatureResult =
        CodesigningVerificationStatus(checkSignature(data, signature, *verifier, *digestEngine));
  } catch (const utils::InvalidKey& e) {
    signatureFailure.emplace(e.what(), ErrorCode(17));
  } catch (const utils::CouldNotComputeDigest& e) {
    signatureFailure.emplace(e.what(), ErrorCode(18));
  } catch (const utils::Exception& e) {
    signatureFailure.emplace(e.what(), ErrorCode(12));
  } catch (const CodesigningException& e) {
    // The crypto object selection: the call ends here.
    if (report != nullptr) {
      report::describeSignatureCheck(*report, leaf, signatureResult, e);
    }
    // Leaves before the decision, so this exception outranks even a stored pinning failure.
    throw;
  }
  if (report != nullptr) {
    report::describeSignatureCheck(*report, leaf, signatureResult, signatureFailure);
  }

  // Decision: pinning, then signature, then certificate; within each check
  // the exception first.
  if (pinningFailure) {
    throw CodesigningException(*pinningFailure);
  }
  if (pinningResult.getErrorCode() != ErrorCode(0)) {
    return pinningResult;
  }
  if (signatureFailure) {
    throw CodesigningException(*signatureFailure);
  }
  if (signatureResult.getErrorCode() != ErrorCode(0)) {
    return signatureResult;
  }
  if (certificateFailure) {
    throw CodesigningException(*certificateFailure);
  }
  if (certificateResult.getErrorCode() != ErrorCode(0)) {
    return certificateResult;
  }
  // A success never carries the certificate check's results.
  return CodesigningVerificationStatus(ErrorCode(0), neutralValidationResults());
}

template <class T>
CodesigningVerificationStatus verifyAndReport(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const certs::X509Certificate& leaf, const certs::X509CertificateChain& chain,
    const PinningVerifier& pinningVerifier, const certs::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report,
    const CertificateRequirements* requirements) {
  // Filled inside the try and read after it; the optional allows this without a placeholder
  // status.
  std::optional<CodesigningVerificationStatus> status;
  try {
    status.emplace(verifySignedArtifact(data, signature, signingTime, leaf, chain, pinningVerifier,
                                        trustStore, options, report, requirements));
  } catch (const CodesigningException& e) {
    const ErrorCode code = e.getErrorCode();
    logInvalidArtifact(code);
    // The inner message and entries stay inside the library.
    throw CodesigningException("Invalid artifact: " + std::to_string(code.value()), code);
  }
  // A failing status is logged like an exception but returned as it is, with its validation
  // results; only exceptions lose their details.
  if (!status->isProperlyCodesigned()) {
    logInvalidArtifact(status->getErrorCode());
  }
  return std::move(*status);
}

// The templates are defined in this source file, so other sources can link only to the types
// instantiated here. A new T needs both functions instantiated below and matching extern
// declarations in the header.
template CodesigningVerificationStatus verifySignedArtifact<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const PinningVerifier&,
    const certs::TrustStore&, const CodesigningVerificationOptions&, report::ReportBuilder*,
    const CertificateRequirements*);
template CodesigningVerificationStatus verifySignedArtifact<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&, report::ReportBuilder*, const CertificateRequirements*);
template CodesigningVerificationStatus verifyAndReport<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const PinningVerifier&,
    const certs::TrustStore&, const CodesigningVerificationOptions&, report::ReportBuilder*,
    const CertificateRequirements*);
template CodesigningVerificationStatus verifyAndReport<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&, report::ReportBuilder*, const CertificateRequirements*);

template CodesigningVerificationStatus verifySignedArtifact<SignedDigest>(
    SignedDigest&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&, report::ReportBuilder*, const CertificateRequirements*);
template CodesigningVerificationStatus verifyAndReport<SignedDigest>(
    SignedDigest&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&, report::ReportBuilder*, const CertificateRequirements*);

}  // namespace foundation::codesigning_verifier
