/*
 * Generates the on-disk seeds for fuzzing certificate validation. One in-memory test PKI supplies
 * the certificates and CRLs, from which the code first writes numbered trust store files and then
 * fuzz inputs that pair a certificate chain with option bits and a store number. An input names
 * its store only by position, so the order of the store list ties the two output directories
 * together. Validity dates are set relative to the moment of the run: the not-yet-valid leaf, for
 * example, becomes valid a day later.
 */
#include "certificate_seeds.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "certificate_input.hpp"
#include "test_pki.hpp"

namespace zy::fuzz {
namespace {

namespace zt = zy::testing;
namespace fs = std::filesystem;

// The serial of the leaf that the intermediate's CRL revokes.
constexpr const char* kRevokedSerial = "5EED0001";

zt::Bytes bytesOf(const std::string& text) { return zt::Bytes(text.begin(), text.end()); }

// Takes the options by value, so the caller's preset is untouched. Only the last subject entry is
// overwritten, which requires a non-empty subject whose last entry is the common name. Callers
// below use keys 5 to 8, clear of the deep CAs' 2 to 4.
zt::CertOptions withSubjectKey(zt::CertOptions options, const std::string& commonName,
                               int keyIndex) {
  options.subject.back().second = commonName;
  options.keyIndex = keyIndex;
  return options;
}

// Everything the stores and chains are made of. Decoys carry the subject
// of a real CA with a key of their own; without key identifiers, only the
// signature tells them apart from the real one.
struct Pki {
  // The body runs after all the member initialisers, so root and intermediate are complete here
  // and can be used as issuers for the decoys.
  Pki() {
    zt::CertOptions decoyRootOptions = zt::CertOptions::rootCa();
    decoyRootOptions.keyIndex = 30;
    decoyRoot = zt::makeCert(decoyRootOptions);
    zt::CertOptions decoyOptions = zt::CertOptions::intermediateCa();
    decoyOptions.keyIndex = 31;
    decoyOptions.keyIdentifiers = false;
    // The real root signs this one, so it is a validly issued CA with the real intermediate's
    // subject. Choosing an issuer by name alone can therefore land on either of the two.
    decoyIntermediate = zt::makeCert(decoyOptions, &root);
    zt::CertOptions decoyLeafOptions = zt::CertOptions::codeSigningLeaf("Signed by the decoy");
    decoyLeafOptions.keyIdentifiers = false;
    // Signed with the decoy's key: its path runs through decoyIntermediate to the real root, and
    // the real intermediate does not verify it.
    decoyLeaf = zt::makeCert(decoyLeafOptions, &decoyIntermediate);
  }

  // Members are initialised in declaration order and each certificate takes the address of its
  // issuer, so an issuer must stay declared above whatever it signs.
  const zt::Cert root = zt::makeCert(zt::CertOptions::rootCa());
  const zt::Cert intermediate = zt::makeCert(zt::CertOptions::intermediateCa(), &root);
  const zt::Cert leaf = zt::makeCert(zt::CertOptions::codeSigningLeaf(), &intermediate);
  // Three intermediates under the root (n = 1, 2, 3 are keys 2, 3, 4).
  const zt::Cert deep1 = zt::makeCert(zt::CertOptions::intermediateCa("Deep CA 1", 1), &root);
  const zt::Cert deep2 = zt::makeCert(zt::CertOptions::intermediateCa("Deep CA 2", 2), &deep1);
  const zt::Cert deep3 = zt::makeCert(zt::CertOptions::intermediateCa("Deep CA 3", 3), &deep2);
  const zt::Cert deepLeaf = zt::makeCert(zt::CertOptions::codeSigningLeaf("Deep signer"), &deep3);
  // The decoys start as copies of the real certificates and are replaced in the constructor body,
  // which is why these three are not const.
  zt::Cert decoyRoot = root;
  zt::Cert decoyIntermediate = intermediate;
  zt::Cert decoyLeaf = leaf;
};

// Applies the change before signing, so the altered field is covered by the issuer's signature.
// The callback is a plain function pointer: a lambda passed here cannot capture anything.
zt::Cert leafUnder(const zt::Cert& issuer, const std::string& commonName,
                   void (*change)(zt::CertOptions&)) {
  zt::CertOptions options = zt::CertOptions::codeSigningLeaf(commonName);
  change(options);
  return zt::makeCert(options, &issuer);
}

// The name becomes the stem of the seed file names, so it has to be unique across both chain
// lists; a duplicate would write to the same paths.
struct Chain {
  std::string name;
  std::vector<zt::Cert> certificates;  // the leaf first
};

std::string pemOf(const std::vector<zt::Cert>& certificates) {
  std::string pem;
  for (const zt::Cert& c : certificates) {
    pem += c.pem();
  }
  return pem;
}

// Keeps the given order, leaf first. The length prefix has 16 bits: a certificate of 837 bytes
// (0x0345) is preceded by 45 03.
zt::Bytes derListOf(const std::vector<zt::Cert>& certificates) {
  std::vector<std::vector<unsigned char>> ders;
  for (const zt::Cert& c : certificates) {
    ders.push_back(c.der());
  }
  return derList(ders);
}

}  // namespace

namespace {

// The intermediate's CRL number 2, listing the revoked leaf, and its older
// number 1 that does not, with a later thisUpdate; `newerExpired` puts the
// newer one past its nextUpdate.
std::string crlPair(const Pki& pki, bool newerExpired) {
  zt::CrlOptions newer;
  newer.crlNumber = 2;
  newer.revokedSerialsHex = {kRevokedSerial};
  newer.reason = 1;
  newer.thisUpdate = zt::Time::fromNow(-3 * zt::kDay);
  // With thisUpdate three days back, the validity window runs from day -3 to day -1 when expired
  // and from day -3 to day +7 otherwise, so it is well ordered in both cases.
  newer.nextUpdate = zt::Time::fromNow(newerExpired ? -zt::kDay : 7 * zt::kDay);
  zt::CrlOptions older;
  older.crlNumber = 1;
  older.thisUpdate = zt::Time::fromNow(-3600);
  // The older CRL comes first in the text. Taking the first match, or the latest thisUpdate, would
  // miss the revocation; only the CRL number points to the right one.
  return zt::makeCrl(pki.intermediate, older).pem + zt::makeCrl(pki.intermediate, newer).pem;
}

}  // namespace

void writeCertificateSeeds(const fs::path& material, const fs::path& seeds) {
  const Pki pki;
  const auto crlOf = [](const zt::Cert& issuer, std::vector<std::string> revoked = {}) {
    return zt::makeCrl(issuer, std::move(revoked)).pem;
  };
  // One CRL for each CA that issues in the valid and deep chains, since a revocation check needs
  // one from every issuer on the path. The decoys and the CAs of the broken chains have none.
  const std::string crls = crlOf(pki.root) + crlOf(pki.intermediate, {kRevokedSerial}) +
                           crlOf(pki.deep1) + crlOf(pki.deep2) + crlOf(pki.deep3);

  zt::CertOptions selfSignedOptions = zt::CertOptions::codeSigningLeaf("Self-signed signer");
  selfSignedOptions.keyIndex = 13;
  const zt::Cert selfSigned = zt::makeCert(selfSignedOptions);

  // Only notAfter departs from the root preset, so signatures made by the real root still verify
  // against this certificate and the date is what sets it apart.
  zt::CertOptions expiredRootOptions = zt::CertOptions::rootCa();
  expiredRootOptions.notAfter = zt::Time::fromNow(-zt::kDay);
  const zt::Cert expiredRoot = zt::makeCert(expiredRootOptions);

  // The stores, in the order of the input's store byte.
  const std::vector<std::string> stores = {
      pki.root.pem() + crls,
      pki.root.pem(),                                  // no CRLs: CheckCRL cannot pass
      pki.decoyRoot.pem() + pki.root.pem() + crls,     // a decoy anchor first
      pki.intermediate.pem() + crls,                   // an anchor that is not self-signed
      pki.root.pem() + pki.intermediate.pem() + crls,  // both
      selfSigned.pem() + pki.root.pem() + crls,        // a self-signed leaf trusted as such
      expiredRoot.pem() + crls,                        // the root's name and key, expired
      // Two CRLs of the intermediate: the newer (number 2) lists the
      // revoked leaf, the older (number 1, a later thisUpdate) does not.
      pki.root.pem() + crlPair(pki, false) + crlOf(pki.root) + crlOf(pki.deep1) + crlOf(pki.deep2) +
          crlOf(pki.deep3),
      // The same with the newer one past its nextUpdate.
      pki.root.pem() + crlPair(pki, true) + crlOf(pki.root) + crlOf(pki.deep1) + crlOf(pki.deep2) +
          crlOf(pki.deep3),
  };
  // The number in the file name is the position that seeds put in their store byte. Append new
  // stores at the end: the self-signed seeds below refer to store 5 literally, and inserting
  // before it would shift them.
  for (std::size_t i = 0; i < stores.size(); ++i) {
    zt::writeFile(material / ("store-" + std::to_string(i) + ".pem"), stores[i]);
  }

  const zt::Cert& in = pki.intermediate;
  // Both ends are moved, giving a window from ten days ago to yesterday. The certificate has a
  // name because the text seed at the end uses it again.
  const zt::Cert expiredLeaf = leafUnder(in, "Expired", [](zt::CertOptions& o) {
    o.notBefore = zt::Time::fromNow(-10 * zt::kDay);
    o.notAfter = zt::Time::fromNow(-zt::kDay);
  });
  // The leaf is first in every entry, as both list forms require; the order of the rest varies
  // deliberately. In deep-missing-middle, deep2 is left out, so nothing in the chain links deep3
  // to deep1.
  const std::vector<Chain> chains = {
      {"valid", {pki.leaf, in}},
      {"valid-with-root", {pki.leaf, in, pki.root}},
      {"deep", {pki.deepLeaf, pki.deep3, pki.deep2, pki.deep1}},
      {"deep-shuffled", {pki.deepLeaf, pki.deep1, pki.deep3, pki.deep2}},
      {"deep-missing-middle", {pki.deepLeaf, pki.deep3, pki.deep1}},
      {"decoy-intermediate-first", {pki.leaf, pki.decoyIntermediate, in}},
      {"decoy-intermediate-after", {pki.leaf, in, pki.decoyIntermediate}},
      {"decoy-root-in-chain", {pki.leaf, in, pki.decoyRoot}},
      {"leaf-of-decoy", {pki.decoyLeaf, in, pki.decoyIntermediate}},
      {"server-auth-leaf",
       {leafUnder(in, "Server",
                  [](zt::CertOptions& o) { o.extendedKeyUsages = {zt::oid::kServerAuth}; }),
        in}},
      {"any-eku-leaf",
       {leafUnder(
            in, "Any purpose",
            [](zt::CertOptions& o) { o.extendedKeyUsages = {zt::oid::kAnyExtendedKeyUsage}; }),
        in}},
      {"no-eku-leaf",
       {leafUnder(in, "No EKU", [](zt::CertOptions& o) { o.extendedKeyUsages.clear(); }), in}},
      {"key-encipherment-leaf",
       {leafUnder(in, "Encipherment only",
                  [](zt::CertOptions& o) {
                    // Replaces the whole usage set, so digitalSignature is absent.
                    o.keyUsage = zt::KeyUsage{zt::kKeyEncipherment, true};
                  }),
        in}},
      {"ca-leaf",
       {leafUnder(in, "CA as signer",
                  [](zt::CertOptions& o) {
                    o.basicConstraints = zt::BasicConstraints{true, std::nullopt, true};
                    // digitalSignature stays set beside keyCertSign, so a refusal of this leaf
                    // cannot be put down to a missing signing bit.
                    o.keyUsage = zt::KeyUsage{zt::kDigitalSignature | zt::kKeyCertSign, true};
                  }),
        in}},
      {"time-stamping-leaf", {zt::makeCert(zt::CertOptions::timeStampingLeaf(), &in), in}},
      {"expired-leaf", {expiredLeaf, in}},
      {"not-yet-valid-leaf",
       {leafUnder(in, "Not yet valid",
                  [](zt::CertOptions& o) { o.notBefore = zt::Time::fromNow(zt::kDay); }),
        in}},
      {"revoked-leaf",
       {leafUnder(in, "Revoked", [](zt::CertOptions& o) { o.serialHex = kRevokedSerial; }), in}},
      {"unknown-critical-extension",
       {leafUnder(in, "Unknown critical",
                  [](zt::CertOptions& o) { o.unknownCriticalExtension = true; }),
        in}},
      {"tampered-leaf",
       {leafUnder(
            in, "Tampered",
            [](zt::CertOptions& o) { o.signingKeyOverride = zt::key(zt::KeyType::Rsa2048, 14); }),
        in}},
      {"no-key-identifiers",
       {leafUnder(in, "No key identifiers", [](zt::CertOptions& o) { o.keyIdentifiers = false; }),
        in}},
      {"rsa-1024-leaf",
       {leafUnder(in, "RSA-1024", [](zt::CertOptions& o) { o.keyType = zt::KeyType::Rsa1024; }),
        in}},
      {"ec-leaf",
       {leafUnder(in, "EC P-256", [](zt::CertOptions& o) { o.keyType = zt::KeyType::EcP256; }),
        in}},
      {"sha1-leaf",
       {leafUnder(in, "SHA-1", [](zt::CertOptions& o) { o.digest = zt::Digest::Sha1; }), in}},
      {"self-signed-leaf", {selfSigned}},
  };

  // Intermediates that break the path: no CA flag, an expired one, and a
  // path length of 0 above another CA.
  zt::CertOptions notCa = withSubjectKey(zt::CertOptions::intermediateCa(), "Not a CA", 5);
  // The extension is present with its CA flag false, rather than missing; the other intermediate
  // CA options are kept.
  notCa.basicConstraints = zt::BasicConstraints{false, std::nullopt, true};
  const zt::Cert notCaIntermediate = zt::makeCert(notCa, &pki.root);
  zt::CertOptions expiredCa = withSubjectKey(zt::CertOptions::intermediateCa(), "Expired CA", 6);
  expiredCa.notAfter = zt::Time::fromNow(-zt::kDay);
  const zt::Cert expiredIntermediate = zt::makeCert(expiredCa, &pki.root);
  zt::CertOptions lengthZero = withSubjectKey(zt::CertOptions::intermediateCa(), "Length 0", 7);
  // A path length of 0 permits leaves but no further CA below. The chain built from it has one,
  // belowLengthZero, so it exceeds the limit by one.
  lengthZero.basicConstraints = zt::BasicConstraints{true, 0, true};
  const zt::Cert lengthZeroIntermediate = zt::makeCert(lengthZero, &pki.root);
  const zt::Cert belowLengthZero =
      zt::makeCert(withSubjectKey(zt::CertOptions::intermediateCa(), "Below length 0", 8),
                   &lengthZeroIntermediate);
  const std::vector<Chain> broken = {
      {"non-ca-intermediate",
       {zt::makeCert(zt::CertOptions::codeSigningLeaf(), &notCaIntermediate), notCaIntermediate}},
      {"expired-intermediate",
       {zt::makeCert(zt::CertOptions::codeSigningLeaf(), &expiredIntermediate),
        expiredIntermediate}},
      {"path-length-exceeded",
       {zt::makeCert(zt::CertOptions::codeSigningLeaf(), &belowLengthZero), belowLengthZero,
        lengthZeroIntermediate}},
  };

  const auto write = [&](const std::string& name, std::uint8_t options, std::uint8_t store,
                         CertificateForm form, const zt::Bytes& body) {
    zt::writeFile(seeds / name, certificateInput(options, store, form, body));
  };
  // Each chain yields four seeds, all against store 0. The form byte, not the file extension,
  // determines how the body is read.
  for (const auto* list : {&chains, &broken}) {
    for (const Chain& chain : *list) {
      write(chain.name + ".pem", 0, 0, CertificateForm::PemChain,
            bytesOf(pemOf(chain.certificates)));
      write(chain.name + ".der", 0, 0, CertificateForm::DerList, derListOf(chain.certificates));
      // With revocation checking, and with every tolerance.
      write(chain.name + "-crl.der", kCheckCrl, 0, CertificateForm::DerList,
            derListOf(chain.certificates));
      // The three flags add up to 7 (2 + 4 + 1); bit 3 stays clear, so CRL checking is off here.
      write(chain.name + "-tolerant.der", kAllowExpired | kAllowRevoked | kAllowSelfSigned, 0,
            CertificateForm::DerList, derListOf(chain.certificates));
    }
  }
  // The two main chains against every store, with and without CRLs checked.
  for (std::uint8_t store = 0; store < stores.size(); ++store) {
    // Both elements are spelled as uint8_t because a braced list in a range-for needs a single
    // type, and kCheckCrl alone is an OptionBit.
    for (const std::uint8_t options : {std::uint8_t{0}, std::uint8_t{kCheckCrl}}) {
      const std::string suffix =
          "-store" + std::to_string(store) + "-options" + std::to_string(options);
      // For store 7 with CRL checking the name is valid-store7-options8.der and the input begins
      // with the bytes 8, 7, 2.
      write("valid" + suffix + ".der", options, store, CertificateForm::DerList,
            derListOf({pki.leaf, in}));
      write("deep" + suffix + ".der", options, store, CertificateForm::DerList,
            derListOf({pki.deepLeaf, pki.deep3, pki.deep2, pki.deep1}));
    }
  }
  // Single PEM certificates, one after other text.
  write("leaf.pem", 0, 0, CertificateForm::PemCertificate, bytesOf(pki.leaf.pem()));
  // Puts a CA certificate, which is itself an anchor in store 0, in the leaf's position.
  write("root-as-leaf.pem", 0, 0, CertificateForm::PemCertificate, bytesOf(pki.root.pem()));
  // Store 5 holds this very certificate as an anchor. This seed and the next differ only in the
  // options byte, 1 against 0, so they isolate the effect of the self-signed flag.
  write("self-signed-allowed.pem", kAllowSelfSigned, 5, CertificateForm::PemCertificate,
        bytesOf(selfSigned.pem()));
  write("self-signed-refused.pem", 0, 5, CertificateForm::PemCertificate,
        bytesOf(selfSigned.pem()));
  write("leaf-after-text.pem", 0, 0, CertificateForm::PemCertificate,
        bytesOf("Subject: something\r\n" + pki.leaf.pem()));
  // Here the extra text stands both before and between the certificates, which exercises the chain
  // form's handling of it; the options byte is 0, so expiry is not tolerated.
  write("expired-chain-with-text.pem", 0, 0, CertificateForm::PemChain,
        bytesOf("text\n" + expiredLeaf.pem() + "more\n" + in.pem()));
}

}  // namespace zy::fuzz
