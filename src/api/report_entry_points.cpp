// The exported report entry points: the verification functions run with a
// report, and whatever they throw caught into it.
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <cstdlib>
#include <new>

#include "api/verdicts.hpp"
#include "core/codes.hpp"
#include "pinning/fingerprint_store_adapter.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"
#include "policy/policy_setup.hpp"
#include "report/describe.hpp"
#include "stores/default_test_certificates.hpp"
#include "stores/test_certificate_environment.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;

namespace {

// Fills the part of the policy information that comes from the process and not from the pass:
// environment variables, test certificates and the escape hatch. reportOn merges it later with
// what report::describe supplies.
void describePolicy(PolicyInfo& policy, bool fingerprintStore) {
  // An unset variable leaves no entry, while one set to the empty string is listed with an empty
  // value, since getenv returns null only for the former.
  for (const char* name : {"PROD_CODE_SIGNING", "LOAD_TEST_CERTIFICATES"}) {
    if (const char* value = std::getenv(name)) {
      policy.environment.emplace_back(name, value);
    }
  }
  try {
    // The short circuit keeps the certificate instance from being asked for when the environment
    // does not want test certificates. This field is assigned before the escape hatch, so it keeps
    // its value if the next lookup throws.
    policy.testCertificates =
        environmentWantsTestCertificates() && DefaultTestCertificates::instance().loaded();
    // The marker only switches off the pinning of fingerprint-store callers.
    policy.escapeHatch = fingerprintStore && usingFingerprintEscapeHatch();
  } catch (const std::bad_alloc&) {
    // Has to come before the handler below, which would otherwise swallow it, as bad_alloc is a
    // std::exception.
    throw;
  } catch (const std::exception&) {
    // What cannot be found out stays false; the verification says the rest.
  }
}

// The report of one verification: `verify` runs it into `record` and
// returns or throws what the matching verification function does (its log
// records written too); the record is then described with that verdict.
// What is thrown before the pass began (while setting it up) is told by
// the first check.
template <class Verify>
VerificationReport reportOn(bool signedFile, bool fingerprintStore, const Verify& verify) {
  PolicyInfo policy;
  describePolicy(policy, fingerprintStore);
  // These first values count only when the setup throws: once the pass returns, `verify` assigns a
  // whole new record over them.
  pipeline::VerificationRecord record;
  record.signedFile = signedFile;
  // Data is verified against the caller's store unless a policy has roots.
  record.trustStoreSource = signedFile ? "" : "caller";
  // Stays Inconclusive when `verify` ends in an exception that carries no code of its own; a
  // status or a CodesigningException overwrites it.
  ErrorCode code = ::foundation::codesigning_verifier::code(Code::Inconclusive);
  std::optional<CodesigningVerificationStatus> status;
  std::optional<std::string> exception;
  try {
    status.emplace(verify(record));
    code = status->getErrorCode();
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file or data, so it goes to the caller instead
    // of becoming a failed report.
    throw;
  } catch (const CodesigningException& e) {
    code = e.getErrorCode();
    exception = e.what();
  } catch (const std::exception& e) {
    exception = e.what();
  }
  // An exception with neither a stop nor a certificate in the record means that no check has left
  // a trace. If policySetup throws for a file, for instance, the record still holds its first
  // values and the stop is put at Stage::File; for data it is put at Stage::Certificate. A record
  // that already has either one is left alone.
  if (exception && !record.stop && !record.certificate) {
    record.stop = pipeline::Stop{
        signedFile ? pipeline::Stage::File : pipeline::Stage::Certificate, nullptr, {}, {}, false};
  }
  // Success needs both conditions: an Ok code together with an exception is still described as a
  // failure.
  VerificationReport result = report::describe(
      record, !exception && code == ::foundation::codesigning_verifier::code(Code::Ok), exception);
  // Two halves of the policy information are joined here. These three fields come from the
  // description, the rest from describePolicy. They must be moved across before `result.policy` is
  // overwritten, or they would be lost.
  policy.trustStore = std::move(result.policy.trustStore);
  policy.policyDigest = std::move(result.policy.policyDigest);
  policy.policySigner = std::move(result.policy.policySigner);
  result.policy = std::move(policy);
  result.code = code;
  result.status = std::move(status);
  // Moved only now, because report::describe above still needed the text.
  result.exception = std::move(exception);
  return result;
}

// The report of a signed file (at a path or a descriptor), `adjust`
// applied to the status.
template <class Source, class MakeSetup, class Adjust>
VerificationReport reportFile(const Source& path, bool fingerprintStore, const MakeSetup& makeSetup,
                              const Adjust& adjust) {
  // `makeSetup` runs inside the function given to reportOn, so a setup that fails ends up in the
  // report instead of escaping to the caller.
  return reportOn(true, fingerprintStore, [&](pipeline::VerificationRecord& record) {
    const pipeline::VerificationSetup setup = makeSetup();
    // The record is stored before the verdict is formed: signedFileVerdict may throw, and reportOn
    // must then still have the full record to describe.
    record = pipeline::verifySignedFile(path, setup);
    return adjust(api::signedFileVerdict(path, pipeline::decide(record)));
  });
}

// The same scheme as reportFile for data with a detached signature. It uses artifactVerdict alone,
// so a failure brings no "Invalid binary" record, and the record again has to be assigned before
// the verdict can throw.
template <class T, class MakeSetup, class Adjust>
VerificationReport reportData(T& data, const std::vector<unsigned char>& signature,
                              SigningTime signingTime, const certs::X509Certificate& leaf,
                              const certs::X509CertificateChain& chain,
                              const CodesigningVerificationOptions& options, bool fingerprintStore,
                              const MakeSetup& makeSetup, const Adjust& adjust) {
  return reportOn(false, fingerprintStore, [&](pipeline::VerificationRecord& record) {
    const pipeline::VerificationSetup setup = makeSetup();
    record = pipeline::verifyData(data, signature, signingTime, leaf, chain, options, setup);
    return adjust(api::artifactVerdict(pipeline::decide(record)));
  });
}

// The `adjust` for callers without a fingerprint store: the verdict's status goes into the report
// unchanged.
CodesigningVerificationStatus asIs(CodesigningVerificationStatus status) { return status; }

}  // namespace

// The false tells reportOn that no fingerprint store is involved, so the escape hatch is reported
// as off whatever the environment says.
VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const PinningVerifier& pinningVerifier,
                                          const certs::TrustStore& trustStore) {
  return reportFile(
      path, false, [&] { return pipeline::plainSetup(trustStore, pinningVerifier); }, asIs);
}

VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const FingerprintStore& fingerprintStore,
                                          const certs::TrustStore& trustStore) {
  // Declared out here but filled inside the lambda. The setup made from it is used after the
  // lambda has returned, so the verifier must outlive that call; yet building it may throw, which
  // has to happen where reportOn catches it.
  std::optional<PinningVerifier> pinningVerifier;
  return reportFile(
      path, true,
      [&] {
        pinningVerifier.emplace(makePinningVerifierFromFingerprintStore(fingerprintStore));
        return pipeline::plainSetup(trustStore, *pinningVerifier);
      },
      asFingerprintStoreStatus);
}

// Policy errors found by policySetup, such as one thrown before the file is read, are reported and
// not thrown, unlike in verifyCodesignedBinary with a policy.
VerificationReport reportCodesignedBinary(const fl::filesystem::path& path,
                                          const VerificationPolicy& policy,
                                          const certs::TrustStore& trustStore) {
  return reportFile(
      path, false, [&] { return policy::policySetup(policy, trustStore); }, asIs);
}

// The descriptor forms run the same reportFile with an int as the source, which selects the
// descriptor overloads of verifySignedFile and signedFileVerdict.
VerificationReport reportCodesignedBinary(int fd, const PinningVerifier& pinningVerifier,
                                          const certs::TrustStore& trustStore) {
  return reportFile(
      fd, false, [&] { return pipeline::plainSetup(trustStore, pinningVerifier); }, asIs);
}

VerificationReport reportCodesignedBinary(int fd, const FingerprintStore& fingerprintStore,
                                          const certs::TrustStore& trustStore) {
  // Filled during the setup and kept until the report is done, as in the path form.
  std::optional<PinningVerifier> pinningVerifier;
  return reportFile(
      fd, true,
      [&] {
        pinningVerifier.emplace(makePinningVerifierFromFingerprintStore(fingerprintStore));
        return pipeline::plainSetup(trustStore, *pinningVerifier);
      },
      asFingerprintStoreStatus);
}

VerificationReport reportCodesignedBinary(int fd, const VerificationPolicy& policy,
                                          const certs::TrustStore& trustStore) {
  return reportFile(
      fd, false, [&] { return policy::policySetup(policy, trustStore); }, asIs);
}

// The three forms of reportSignedData differ only in where the setup comes from and in how the
// status is adjusted; all of them end in reportData.
template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const VerificationPolicy& policy,
                                    const certs::TrustStore& trustStore,
                                    const CodesigningVerificationOptions& options) {
  return reportData(
      data, signature, signingTime, leaf, chain, options, false,
      [&] { return policy::policySetup(policy, trustStore); }, asIs);
}

template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const PinningVerifier& pinningVerifier,
                                    const certs::TrustStore& trustStore,
                                    const CodesigningVerificationOptions& options) {
  return reportData(
      data, signature, signingTime, leaf, chain, options, false,
      [&] { return pipeline::plainSetup(trustStore, pinningVerifier); }, asIs);
}

// Here the trust store comes before the fingerprint store, the reverse of the order in the other
// two forms and in reportCodesignedBinary. The explicit instantiations below have to repeat this
// order.
template <class T>
VerificationReport reportSignedData(T& data, const std::vector<unsigned char>& signature,
                                    SigningTime signingTime, const certs::X509Certificate& leaf,
                                    const certs::X509CertificateChain& chain,
                                    const certs::TrustStore& trustStore,
                                    const FingerprintStore& fingerprintStore,
                                    const CodesigningVerificationOptions& options) {
  // Must outlive the lambda that fills it, because reportData uses the setup after that lambda
  // returns.
  std::optional<PinningVerifier> pinningVerifier;
  return reportData(
      data, signature, signingTime, leaf, chain, options, true,
      [&] {
        pinningVerifier.emplace(makePinningVerifierFromFingerprintStore(fingerprintStore));
        return pipeline::plainSetup(trustStore, *pinningVerifier);
      },
      asFingerprintStoreStatus);
}

// Three forms times two data types, a byte vector and std::istream, make the six instantiations
// that callers can link against. A new form or data type needs its own lines here.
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
