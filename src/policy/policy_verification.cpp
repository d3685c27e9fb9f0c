/*
 * Runs verifications under a policy, for signed binaries given by path or descriptor and for data
 * with a detached signature. Each run makes its own policy session from the policy's model, and a
 * scoped object writes the policy's part of the report around it. Binaries hand the session on to
 * the shared binary entry; data verification prepares store, options and signing time here and
 * then calls the common verification. The exported functions are the same paths with no report.
 */
#include "policy/policy_verification.hpp"

#include "api/signed_file_entry.hpp"
#include "pipeline/verify_signed_artifact.hpp"
#include "policy/policy_content.hpp"
#include "policy/policy_session.hpp"
#include "report/report_builder.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;

namespace policy {

namespace {

// The policy's part of a report: set before the verification (its digest),
// completed after it (the signer that accepted), also when it throws.
class PolicyReport {
 public:
  // The digest is written at construction, so the report names the policy even when the
  // verification later throws. A null report turns both ends into no-ops.
  PolicyReport(report::ReportBuilder* report, const VerificationPolicy& policy,
               const PolicySession& session)
      : report_(report), session_(session) {
    if (report_ != nullptr) {
      report_->report().policy.policyDigest = policy.digest();
    }
  }
  // Runs on return and on unwinding alike. It reads the session, so the session has to be declared
  // before this object and thus be destroyed after it.
  ~PolicyReport() {
    if (report_ != nullptr) {
      report_->report().policy.policySigner = session_.acceptedSigner();
    }
  }
  PolicyReport(const PolicyReport&) = delete;
  PolicyReport& operator=(const PolicyReport&) = delete;

 private:
  report::ReportBuilder* report_;
  // Not owned; it must still be alive when the destructor runs.
  const PolicySession& session_;
};

}  // namespace

namespace {

// `source` is a path or a descriptor.
template <class Source>
CodesigningVerificationStatus binaryUnder(const Source& source, const VerificationPolicy& policy,
                                          const certs::TrustStore& trustStore,
                                          report::ReportBuilder* report) {
  // Declared before the report object on purpose: locals are destroyed in reverse order, and that
  // object's destructor still reads the session.
  PolicySession session(policyContent(policy).model);
  const PolicyReport described(report, policy, session);
  return binary::verifyBinaryEntry(source, session, trustStore, report);
}

}  // namespace

CodesigningVerificationStatus verifyBinaryUnder(const fl::filesystem::path& path,
                                                const VerificationPolicy& policy,
                                                const certs::TrustStore& trustStore,
                                                report::ReportBuilder* report) {
  return binaryUnder(path, policy, trustStore, report);
}

// The descriptor is passed on as it is; nothing here closes it.
CodesigningVerificationStatus verifyBinaryUnder(int fd, const VerificationPolicy& policy,
                                                const certs::TrustStore& trustStore,
                                                report::ReportBuilder* report) {
  return binaryUnder(fd, policy, trustStore, report);
}

// The order matters: store and options are derived first, then the signing time is bounded, then
// begin builds the verifier and requirements that the last call takes from the session.
template <class T>
CodesigningVerificationStatus verifyDataUnder(
    T& data, const std::vector<unsigned char>& signature, SigningTime signingTime,
    const certs::X509Certificate& leaf, const certs::X509CertificateChain& chain,
    const VerificationPolicy& policy, const certs::TrustStore& trustStore,
    const CodesigningVerificationOptions& options, report::ReportBuilder* report) {
  PolicySession session(policyContent(policy).model);
  const PolicyReport described(report, policy, session);
  // Records whose roots decide. The policy's roots replace the caller's store instead of adding to
  // it, so exactly one of the two applies.
  if (report != nullptr) {
    report->report().policy.trustStore = session.hasOwnRoots() ? "policy" : "caller";
  }
  const certs::TrustStore store = session.trustStore(trustStore);
  // Signature method, digest method and RSA padding stay the caller's; the policy changes just the
  // certificate validation part.
  const CodesigningVerificationOptions effective(
      options.getSignatureMethod(), options.getDigestMethod(), options.getRSAPaddingMode(),
      session.validationOptions(options.getCertificateValidationOptions()));
  // One bounded time serves both the session and the verification below. With the unbounded one in
  // either place, signer windows and certificate checks could go by different times.
  const SigningTime bounded = PolicySession::boundedSigningTime(signingTime);
  // Must precede pinningVerifier(), which dereferences an optional that is empty until now.
  session.begin(bounded);
  return verifyAndReport(data, signature, bounded, leaf, chain, session.pinningVerifier(), store,
                         effective, report, &session.requirements());
}

// The template's body is in this source file, so other translation units can link just the types
// instantiated here; the header's extern declarations match these two.
template CodesigningVerificationStatus verifyDataUnder<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const VerificationPolicy&,
    const certs::TrustStore&, const CodesigningVerificationOptions&, report::ReportBuilder*);
template CodesigningVerificationStatus verifyDataUnder<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const VerificationPolicy&, const certs::TrustStore&,
    const CodesigningVerificationOptions&, report::ReportBuilder*);

}  // namespace policy

CodesigningVerificationStatus verifyCodesignedBinary(const fl::filesystem::path& path,
                                                     const VerificationPolicy& policy,
                                                     const certs::TrustStore& trustStore) {
  return policy::verifyBinaryUnder(path, policy, trustStore, nullptr);
}

// Passes a null report, so verifyDataUnder skips the report steps and the verification itself is
// the same. data is taken by non-const reference because reading a stream changes its state.
template <class T>
CodesigningVerificationStatus verify(T& data, const std::vector<unsigned char>& signature,
                                     SigningTime signingTime, const certs::X509Certificate& leaf,
                                     const certs::X509CertificateChain& chain,
                                     const VerificationPolicy& policy,
                                     const certs::TrustStore& trustStore,
                                     const CodesigningVerificationOptions& options) {
  return policy::verifyDataUnder(data, signature, signingTime, leaf, chain, policy, trustStore,
                                 options, nullptr);
}

// Instantiated for the same two types as verifyDataUnder; supporting a further type means adding
// it in both places.
template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const VerificationPolicy&,
    const certs::TrustStore&, const CodesigningVerificationOptions&);
template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const VerificationPolicy&, const certs::TrustStore&,
    const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
