// OCSP in chain validation: a leaf -> intermediate -> root path whose leaf
// is settled by OCSP, once with a response given by the caller and once
// asking a local `openssl ocsp` responder (one round trip per validation);
// the difference is the round trip's cost. The intermediate is settled by
// the root's CRL in both.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/ocsp.hpp>
#include <memory>
#include <stdexcept>

#include "ocsp_responder.hpp"
#include "test_pki.hpp"

namespace {

namespace fc = foundation::certificates;
namespace zt = zy::testing;

struct Setup {
  Setup() : ca(zt::makeHierarchy()), responder(ca.intermediates[0], ca.intermediates[0]) {
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    responder.good("6001");
    responder.start();
    zt::CertOptions o = zt::CertOptions::codeSigningLeaf();
    o.serialHex = "6001";
    o.ocspResponderUrl = responder.url();
    leaf = zt::makeCert(o, &ca.intermediates[0]);
    store.addCertificate(fc::X509Certificate(ca.root.der()));
    store.addCRL(zt::makeCrl(ca.root).der);
    chain.add(fc::X509Certificate(ca.intermediates[0].der()));
    response = zt::makeOcspResponse(leaf, ca.intermediates[0], ca.intermediates[0]);
  }

  fc::CertificateValidationOptions options(bool download, bool given) const {
    auto evidence = std::make_shared<fc::RevocationEvidence>();
    evidence->source = fc::RevocationSource::Ocsp;
    if (given) {
      evidence->ocspResponses = {response};
    }
    return fc::withRevocationEvidence(
        fc::CertificateValidationOptions(fc::AllowSelfSignedCertificate::No,
                                         fc::AllowExpiredCertificate::No,
                                         fc::AllowRevokedCertificate::Yes, fc::CheckCRL::Yes,
                                         download ? fc::DownloadCRL::Yes : fc::DownloadCRL::No),
        evidence);
  }

  zt::Hierarchy ca;
  zt::OcspResponder responder;
  zt::Cert leaf = ca.leaf;
  fc::TrustStore store;
  fc::X509CertificateChain chain;
  zt::Bytes response;
};

Setup& setup() {
  static Setup s;
  return s;
}

void validate(benchmark::State& state, bool download, bool given) {
  Setup& s = setup();
  const fc::X509Certificate leaf(s.leaf.der());
  const fc::CertificateValidationOptions options = s.options(download, given);
  for (auto _ : state) {
    const auto results = leaf.validateCertificate(s.chain, options, s.store);
    if (results.getCertificateChainStatus() != fc::CertificateChainStatus::Valid) {
      state.SkipWithError(results.getMessage().c_str());
      break;
    }
    benchmark::DoNotOptimize(results);
  }
}

void OcspGivenResponse(benchmark::State& state) { validate(state, false, true); }
void OcspFromLocalResponder(benchmark::State& state) { validate(state, true, false); }

BENCHMARK(OcspGivenResponse)->Unit(benchmark::kMicrosecond);
BENCHMARK(OcspFromLocalResponder)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
