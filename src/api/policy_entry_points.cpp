// The exported verifications under a verification policy.
#include <codesigning_verifier/policy.hpp>

#include "api/verdicts.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"
#include "policy/policy_setup.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;

// The setup is built before signedFileVerdict is entered, so what policySetup throws reaches the
// caller unchanged, without an "Invalid binary" record.
CodesigningVerificationStatus verifyCodesignedBinary(const fl::filesystem::path& path,
                                                     const VerificationPolicy& policy,
                                                     const certs::TrustStore& trustStore) {
  // A named local, so that the setup lives until the pass and the decision are through.
  const pipeline::VerificationSetup setup = policy::policySetup(policy, trustStore);
  return api::signedFileVerdict(path, pipeline::decide(pipeline::verifySignedFile(path, setup)));
}

// The counterpart for data with a detached signature: the caller supplies the signature, signing
// time, leaf and chain, and artifactVerdict turns the decision into a status or an exception. Here
// too, an exception from policySetup bypasses the verdict.
template <class T>
CodesigningVerificationStatus verify(T& data, const std::vector<unsigned char>& signature,
                                     SigningTime signingTime, const certs::X509Certificate& leaf,
                                     const certs::X509CertificateChain& chain,
                                     const VerificationPolicy& policy,
                                     const certs::TrustStore& trustStore,
                                     const CodesigningVerificationOptions& options) {
  const pipeline::VerificationSetup setup = policy::policySetup(policy, trustStore);
  return api::artifactVerdict(pipeline::decide(
      pipeline::verifyData(data, signature, signingTime, leaf, chain, options, setup)));
}

// The template body is visible in this source file only, so callers can link against just the
// types instantiated here: a byte vector and std::istream. Another data type needs its own
// instantiation.
template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const VerificationPolicy&,
    const certs::TrustStore&, const CodesigningVerificationOptions&);
template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const VerificationPolicy&, const certs::TrustStore&,
    const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
