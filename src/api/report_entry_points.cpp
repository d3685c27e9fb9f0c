// The exported report entry points: the verification functions run with a
// report, and whatever they throw caught into it.
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <cstdlib>
#include <new>

#include "api/signed_file_entry.hpp"
#include "pinning/fingerprint_store_adapter.hpp"
#include "pipeline/verify_signed_artifact.hpp"
#include "policy/policy_verification.hpp"
#include "report/report_builder.hpp"
#include "stores/default_test_certificates.hpp"
#include "stores/test_certificate_environment.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;
using report::ReportBuilder;

namespace {

void describePolicy(PolicyInfo& policy, bool fingerprintStore) {
  for (const char* name : {"PROD_CODE_SIGNING", "LOAD_TEST_CERTIFICATES"}) {
    if (const char* value = std::getenv(name)) {
      policy.environment.emplace_back(name, value);
    }
  }
  try {
    policy.testCertificates =
        environmentWantsTestCertificates() && DefaultTestCertificates::instance().loaded();
    // The marker only switches off the pinning of fingerprint-store callers.
    policy.escapeHatch = fingerprintStore && usingFingerprintEscapeHatch();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // What cannot be found out stays false; the verification says the rest.
  }
}

// Runs `verify` with a report; a throw becomes the report's exception and a
// failed check (the one that threw, when it said so itself).
// (A template rather than std::function: no type information of the
// callers' lambdas leaves the library.)
template <class Verify>
VerificationReport run(ReportBuilder::Artifact artifact, bool fingerprintStore,
                       const Verify& verify) {
  VerificationReport result;
  ReportBuilder builder(result, artifact);
  describePolicy(result.policy, fingerprintStore);
  try {
    CodesigningVerificationStatus status = verify(builder);
    result.code = status.getErrorCode();
    result.status = std::move(status);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const CodesigningException& e) {
    result.code = e.getErrorCode();
    result.exception = e.what();
  } catch (const std::exception& e) {
    result.code = ErrorCode(-1);
    result.exception = e.what();
  }
  builder.settleTimestamp(result.isProperlyCodesigned());
  if (result.exception && !builder.anyFailed()) {
    for (CheckResult& check : result.checks) {
      if (check.outcome == CheckOutcome::NotRun && check.reason == "not-run") {
        builder.failed(check.id.c_str(), "verification.error", *result.exception);
        break;
      }
    }
  }
  return result;
}

}  // namespace

VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const PinningVerifier& pinningVerifier,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, false, [&](ReportBuilder& builder) {
    return binary::verifyBinaryEntry(path, pinningVerifier, trustStore, &builder);
  });
}

VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const FingerprintStore& fingerprintStore,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, true, [&](ReportBuilder& builder) {
    const PinningVerifier pinningVerifier =
        makePinningVerifierFromFingerprintStore(fingerprintStore);
    return asFingerprintStoreStatus(
        binary::verifyBinaryEntry(path, pinningVerifier, trustStore, &builder));
  });
}

VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const VerificationPolicy& policy,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, false, [&](ReportBuilder& builder) {
    return policy::verifyBinaryUnder(path, policy, trustStore, &builder);
  });
}

VerificationReport reportCodesignedBinary(int fd, const PinningVerifier& pinningVerifier,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, false, [&](ReportBuilder& builder) {
    return binary::verifyBinaryEntry(fd, pinningVerifier, trustStore, &builder);
  });
}

VerificationReport reportCodesignedBinary(int fd, const FingerprintStore& fingerprintStore,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, true, [&](ReportBuilder& builder) {
    const PinningVerifier pinningVerifier =
        makePinningVerifierFromFingerprintStore(fingerprintStore);
    return asFingerprintStoreStatus(
        binary::verifyBinaryEntry(fd, pinningVerifier, trustStore, &builder));
  });
}

VerificationReport reportCodesignedBinary(int fd, const VerificationPolicy& policy,
                                          const certs::TrustStore& trustStore) {
  return run(ReportBuilder::Artifact::SignedFile, false, [&](ReportBuilder& builder) {
    return policy::verifyBinaryUnder(fd, policy, trustStore, &builder);
  });
}

template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const VerificationPolicy& policy,
                                    const certs::TrustStore& trustStore,
                                    const CodesigningVerificationOptions& options) {
  return run(ReportBuilder::Artifact::Data, false, [&](ReportBuilder& builder) {
    return policy::verifyDataUnder(data, signature, signingTime, leaf, chain, policy, trustStore,
                                   options, &builder);
  });
}

template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const PinningVerifier& pinningVerifier,
                                    const certs::TrustStore& trustStore,
                                    const CodesigningVerificationOptions& options) {
  return run(ReportBuilder::Artifact::Data, false, [&](ReportBuilder& builder) {
    builder.report().policy.trustStore = "caller";
    return verifyAndReport(data, signature, signingTime, leaf, chain, pinningVerifier, trustStore,
                           options, &builder);
  });
}

template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const certs::TrustStore& trustStore,
                                    const FingerprintStore& fingerprintStore,
                                    const CodesigningVerificationOptions& options) {
  return run(ReportBuilder::Artifact::Data, true, [&](ReportBuilder& builder) {
    builder.report().policy.trustStore = "caller";
    const PinningVerifier pinningVerifier =
        makePinningVerifierFromFingerprintStore(fingerprintStore);
    return asFingerprintStoreStatus(verifyAndReport(
        data, signature, signingTime, leaf, chain, pinningVerifier, trustStore, options, &builder));
  });
}

template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const PinningVerifier&,
    const certs::TrustStore&, const CodesigningVerificationOptions&);
template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&);
template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const certs::TrustStore&,
    const FingerprintStore&, const CodesigningVerificationOptions&);
template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const certs::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);
template VerificationReport reportSignedData<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const VerificationPolicy&,
    const certs::TrustStore&, const CodesigningVerificationOptions&);
template VerificationReport reportSignedData<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const VerificationPolicy&, const certs::TrustStore&,
    const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
