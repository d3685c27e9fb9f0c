// The four exported verify overloads.
#include <codesigning_verifier/verify.hpp>

#include "api/verdicts.hpp"
#include "pinning/fingerprint_store_adapter.hpp"
#include "pipeline/decide.hpp"
#include "pipeline/verification_pass.hpp"

namespace foundation::codesigning_verifier {

namespace certs = foundation::certificates;

// Checks a signature over data the caller holds, either a byte vector or an input stream, and
// returns the outcome as a status. The overload with a PinningVerifier does the work: verifyData
// runs the checks, decide judges their result and artifactVerdict turns that into the returned
// status. The overload with a FingerprintStore wraps the store in a pinning verifier, calls the
// first overload and adapts the status it returns. The bodies live in this source file, so the
// instantiations at the end give callers something to link against.
template <class T>
CodesigningVerificationStatus verify(T& data, const std::vector<unsigned char>& signature,
                                     SigningTime signingTime, const certs::X509Certificate& leaf,
                                     const certs::X509CertificateChain& chain,
                                     const PinningVerifier& pinningVerifier,
                                     const certs::TrustStore& trustStore,
                                     const CodesigningVerificationOptions& options) {
  // plainSetup takes the trust store first, the reverse of this overload's own parameter order.
  const pipeline::VerificationSetup setup = pipeline::plainSetup(trustStore, pinningVerifier);
  return api::artifactVerdict(pipeline::decide(
      pipeline::verifyData(data, signature, signingTime, leaf, chain, options, setup)));
}

template <class T>
CodesigningVerificationStatus verify(T& data, const std::vector<unsigned char>& signature,
                                     SigningTime signingTime, const certs::X509Certificate& leaf,
                                     const certs::X509CertificateChain& chain,
                                     const certs::TrustStore& trustStore,
                                     const FingerprintStore& fingerprintStore,
                                     const CodesigningVerificationOptions& options) {
  // The adapter is a local that lives until the nested call returns, because that call takes it by
  // reference.
  const PinningVerifier pinningVerifier = makePinningVerifierFromFingerprintStore(fingerprintStore);
  // A thrown 21 stays 21.
  return asFingerprintStoreStatus(
      verify(data, signature, signingTime, leaf, chain, pinningVerifier, trustStore, options));
}

template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const PinningVerifier&,
    const certs::TrustStore&, const CodesigningVerificationOptions&);
// A change to a template's parameter list must be repeated in its instantiations, or they no
// longer match it.
template CodesigningVerificationStatus verify<std::vector<unsigned char>>(
    std::vector<unsigned char>&, const std::vector<unsigned char>&, SigningTime,
    const certs::X509Certificate&, const certs::X509CertificateChain&, const certs::TrustStore&,
    const FingerprintStore&, const CodesigningVerificationOptions&);
// T is deduced from the static type of the argument: a std::ifstream variable gives T =
// std::ifstream, which has no instantiation here, so the caller must pass it as a std::istream&.
template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const PinningVerifier&, const certs::TrustStore&,
    const CodesigningVerificationOptions&);
template CodesigningVerificationStatus verify<std::istream>(
    std::istream&, const std::vector<unsigned char>&, SigningTime, const certs::X509Certificate&,
    const certs::X509CertificateChain&, const certs::TrustStore&, const FingerprintStore&,
    const CodesigningVerificationOptions&);

}  // namespace foundation::codesigning_verifier
