// Fuzz target: the certificate service's PEM and DER parsing and its chain
// validation, the latter differential against plain OpenSSL. The input
// layout is in certificate_input.hpp: validation options, one of the trust
// stores of the material, and a PEM certificate, a PEM chain or a list of DER
// certificates.
// Invariants: a parsed certificate re-parses to itself from its DER and its
// PEM; DER input is exactly the certificate's encoding; the fingerprint is
// the SHA-256 of that encoding; only CertificateException leaves the
// service; and the chain's verdict (Valid or not) and, when Valid, its trust
// anchor are those of X509_verify_cert over the same certificates, store,
// time and options, unless one of the named extra checks of
// chain_extra_checks.cpp decided.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <foundation/bytes/byte_reader.hpp>
#include <foundation/certificates/certificates.hpp>
#include <foundation/certificates/openssl_interop.hpp>
#include <map>
#include <string>
#include <vector>

#include "certificate_input.hpp"
#include "chain_extra_checks.hpp"
#include "digest.hpp"
#include "fuzz_material.hpp"
#include "pem_material.hpp"
#include "reference_chain_verifier.hpp"

namespace certs = foundation::certificates;
namespace ossl = foundation::openssl;

namespace {

// One trust store of the material, loaded by the service and, separately,
// by the reference.
struct Store {
  certs::TrustStore ours;
  zy::fuzz::ReferenceStore reference;
};

Store loadStore(const std::string& name) {
  const std::vector<zy::fuzz::PemBlock> blocks = zy::fuzz::pemBlocks(zy::fuzz::readMaterial(name));
  Store store{certs::TrustStore(), zy::fuzz::referenceStore(blocks)};
  for (const zy::fuzz::PemBlock& block : blocks) {
    if (block.name == "CERTIFICATE") {
      store.ours.addCertificate(certs::X509Certificate(block.der));
    } else {
      store.ours.addCRL(block.der);
    }
  }
  return store;
}

struct Harness {
  Harness() {
    for (int i = 0; zy::fuzz::hasMaterial(storeName(i)); ++i) {
      stores.push_back(loadStore(storeName(i)));
    }
    if (stores.empty()) {
      zy::fuzz::violated("the material holds no trust store; run zy_fuzz_seeds");
    }
  }
  static std::string storeName(int i) { return "store-" + std::to_string(i) + ".pem"; }

  std::vector<Store> stores;
};

Harness* harness = nullptr;
// Printed at exit, so a run shows what it reached: chains both sides found
// Valid, and how often each extra check decided.
std::size_t validated = 0;
std::map<std::string, std::size_t> decided;

// Every query of a parsed certificate; each may refuse with a
// CertificateException, none may do anything else.
void query(const certs::X509Certificate& c) {
  const std::vector<unsigned char> der = c.getDER();
  const std::string fingerprint = c.getSHA256Fingerprint();
  if (fingerprint != zy::fuzz::sha256Hex(der.data(), der.size())) {
    zy::fuzz::violated("fingerprint is not the SHA-256 of the DER encoding");
  }
  if (certs::X509Certificate(der) != c || certs::X509Certificate(c.getPEM()) != c) {
    zy::fuzz::violated("certificate does not re-parse to itself");
  }
  for (auto call : {+[](const certs::X509Certificate& x) { (void)x.getSubjectNameAsRDNs(); },
                    +[](const certs::X509Certificate& x) { (void)x.getSubjectName(); },
                    +[](const certs::X509Certificate& x) { (void)x.getIssuerName(); },
                    +[](const certs::X509Certificate& x) { (void)x.getPolicies(); },
                    +[](const certs::X509Certificate& x) { (void)x.getExtendedKeyUsages(); },
                    +[](const certs::X509Certificate& x) { (void)x.isSelfSigned(); },
                    +[](const certs::X509Certificate& x) { (void)x.isValidForDigitalSigning(); },
                    +[](const certs::X509Certificate& x) {
                      if (x.getValidNotBeforeTimePoint() > x.getValidNotAfterTimePoint()) {
                        // Allowed: the certificate simply is never valid.
                      }
                    },
                    +[](const certs::X509Certificate& x) { (void)x.getPublicKeyInfo(); }}) {
    try {
      call(c);
    } catch (const certs::CertificateException&) {
    }
  }
}

// The reference's own copy of a certificate the service parsed.
ossl::UniquePtr<X509> referenceCopy(const certs::X509Certificate& c) {
  const std::vector<unsigned char> der = c.getDER();
  const unsigned char* cursor = der.data();
  ossl::UniquePtr<X509> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  if (!x509 || cursor != der.data() + der.size()) {
    zy::fuzz::violated("OpenSSL does not read the DER the service parsed");
  }
  return x509;
}

const char* statusName(certs::CertificateChainStatus status) {
  switch (status) {
    case certs::CertificateChainStatus::Valid:
      return "Valid";
    case certs::CertificateChainStatus::UntrustedRoot:
      return "UntrustedRoot";
    case certs::CertificateChainStatus::InvalidChain:
      return "InvalidChain";
    case certs::CertificateChainStatus::Revoked:
      return "Revoked";
    case certs::CertificateChainStatus::RevocationUnknown:
      return "RevocationUnknown";
    case certs::CertificateChainStatus::Expired:
      return "Expired";
    case certs::CertificateChainStatus::NotYetValid:
      return "NotYetValid";
    case certs::CertificateChainStatus::PolicyViolation:
      return "PolicyViolation";
  }
  return "unknown status";
}

void validate(const certs::X509Certificate& leaf, const certs::X509CertificateChain& chain,
              std::uint8_t optionBits, const Store& store) {
  using zy::fuzz::OptionBit;
  const bool allowSelfSigned = (optionBits & OptionBit::kAllowSelfSigned) != 0;
  zy::fuzz::ReferenceOptions referenceOptions;
  referenceOptions.allowExpired = (optionBits & OptionBit::kAllowExpired) != 0;
  referenceOptions.allowRevoked = (optionBits & OptionBit::kAllowRevoked) != 0;
  referenceOptions.checkCrl = (optionBits & OptionBit::kCheckCrl) != 0;
  const certs::CertificateValidationOptions options(
      allowSelfSigned ? certs::AllowSelfSignedCertificate::Yes
                      : certs::AllowSelfSignedCertificate::No,
      referenceOptions.allowExpired ? certs::AllowExpiredCertificate::Yes
                                    : certs::AllowExpiredCertificate::No,
      referenceOptions.allowRevoked ? certs::AllowRevokedCertificate::Yes
                                    : certs::AllowRevokedCertificate::No,
      referenceOptions.checkCrl ? certs::CheckCRL::Yes : certs::CheckCRL::No,
      certs::DownloadCRL::No);
  const certs::CertificateValidationResults ours =
      leaf.validateCertificate(chain, options, store.ours);

  const ossl::UniquePtr<X509> referenceLeaf = referenceCopy(leaf);
  ossl::OwnedX509Stack untrusted(sk_X509_new_null());
  for (const certs::X509Certificate& certificate : chain) {
    ossl::UniquePtr<X509> copy = referenceCopy(certificate);
    if (!untrusted || sk_X509_push(untrusted.get(), copy.get()) <= 0) {
      zy::fuzz::violated("cannot build the reference chain");
    }
    copy.release();  // now owned by the stack
  }
  const zy::fuzz::ReferenceOutcome reference = zy::fuzz::referenceVerify(
      store.reference.store.get(), referenceLeaf.get(), untrusted.get(), referenceOptions);

  const std::optional<certs::X509Certificate> root = ours.getRootCertificate();
  zy::fuzz::ChainCase c;
  c.leaf = referenceLeaf.get();
  c.untrusted = untrusted.get();
  c.store = &store.reference;
  c.options = referenceOptions;
  c.allowSelfSigned = allowSelfSigned;
  c.ours = &ours;
  c.ourRoot = root ? certs::interop::borrowX509(*root) : nullptr;
  c.reference = &reference;

  const bool oursValid = ours.getCertificateChainStatus() == certs::CertificateChainStatus::Valid;
  std::optional<zy::fuzz::Divergence> divergence;
  if (oursValid != reference.valid) {
    divergence = zy::fuzz::Divergence::Verdict;
  } else if (oursValid && (c.ourRoot == nullptr || reference.top() == nullptr ||
                           X509_cmp(c.ourRoot, reference.top()) != 0)) {
    divergence = zy::fuzz::Divergence::Root;
  }
  if (divergence) {
    const zy::fuzz::ExtraCheck* check = zy::fuzz::explainedBy(c, *divergence);
    if (check == nullptr) {
      zy::fuzz::violated(std::string(*divergence == zy::fuzz::Divergence::Verdict
                                         ? "verdict differs from X509_verify_cert"
                                         : "trust anchor differs from X509_verify_cert") +
                         ": service " + statusName(ours.getCertificateChainStatus()) + " (" +
                         ours.getMessage() + "), OpenSSL " + reference.describe());
    }
    ++decided[check->name];
  }
  if (oursValid) {
    ++validated;
  }
}

// Form 2: certificates behind two-byte little-endian lengths; a length that
// runs past the end ends the list.
certs::X509CertificateChain derCertificates(const foundation::bytes::ByteReader& body) {
  certs::X509CertificateChain all;
  std::uint64_t offset = 0;
  while (const auto length = body.u16le(offset)) {
    const auto der = body.subspan(offset + 2, *length);
    if (!der) {
      break;
    }
    const std::vector<unsigned char> bytes(der->data(), der->data() + der->size());
    const certs::X509Certificate c(bytes);
    if (c.getDER() != bytes) {
      zy::fuzz::violated("DER input is not the certificate's encoding");
    }
    all.add(c);
    offset += 2 + *length;
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness = new Harness();
  std::atexit([] {
    std::string checks;
    for (const auto& [name, count] : decided) {
      checks += ", " + std::to_string(count) + " decided by " + name;
    }
    std::fprintf(stderr, "fuzz_certificates: %zu chains validated%s\n", validated, checks.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < zy::fuzz::kCertificateInputHeader) {
    return 0;
  }
  const std::uint8_t optionBits = data[0];
  const Store& store = harness->stores[data[1] % harness->stores.size()];
  const auto form = static_cast<zy::fuzz::CertificateForm>(data[2] % 3);
  const foundation::bytes::ByteReader body(data + zy::fuzz::kCertificateInputHeader,
                                           size - zy::fuzz::kCertificateInputHeader);
  try {
    if (form == zy::fuzz::CertificateForm::PemCertificate) {
      const certs::X509Certificate c{std::string(body.asStringView())};
      query(c);
      validate(c, {}, optionBits, store);
      return 0;
    }
    const certs::X509CertificateChain all =
        form == zy::fuzz::CertificateForm::PemChain
            ? certs::X509CertificateChain(std::string(body.asStringView()))
            : derCertificates(body);
    if (all.empty()) {
      return 0;
    }
    certs::X509CertificateChain rest;
    for (std::size_t i = 1; i < all.size(); ++i) {
      rest.add(all[i]);
    }
    for (const auto& c : all) {
      query(c);
    }
    validate(all[0], rest, optionBits, store);
  } catch (const certs::CertificateException&) {
    // Refused input: the documented failure.
  }
  return 0;
}
