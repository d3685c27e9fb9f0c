// A publisher's certificates for the policy tests, made at run time with
// the test PKI: an RSA-3072 root and intermediate and an RSA-4096
// code-signing leaf whose
// names, extended key usage and policy the tests pin, a second leaf for key
// rotation, another publisher, and a time-stamping authority under the
// root; and the data and files they sign.
#pragma once

#include <codesigning_verifier/policy.hpp>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "signed_files.hpp"

namespace zy::testing {

inline constexpr const char* kPublisherPolicy = "1.3.6.1.4.1.55555.7.1";

struct PublisherPki {
  Hierarchy main;    // root -> intermediate -> leaf
  Cert rotatedLeaf;  // a second leaf of the same intermediate, its own key
  Hierarchy other;   // another publisher's root -> intermediate -> leaf
  Cert tsa;          // time-stamping authority under main.root
  Cert weakLeaf;     // an RSA-2048 leaf (main's is RSA-4096, its CAs RSA-3072)

  static PublisherPki make() {
    HierarchyOptions options;
    options.root = CertOptions::rootCa("Example Root CA");
    options.root.subject = {{"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Root CA"}};
    options.root.notBefore = Time::fromNow(-60 * kDay);
    options.root.keyType = KeyType::Rsa3072;
    options.intermediates = {CertOptions::intermediateCa("Example Code Signing CA")};
    options.intermediates[0].subject = {
        {"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Code Signing CA"}};
    options.intermediates[0].notBefore = Time::fromNow(-60 * kDay);
    options.intermediates[0].keyType = KeyType::Rsa3072;
    options.leaf = CertOptions::codeSigningLeaf("Example Release");
    options.leaf.subject = {{"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Release"}};
    options.leaf.notBefore = Time::fromNow(-30 * kDay);
    options.leaf.keyType = KeyType::Rsa4096;
    options.leaf.policies = {kPublisherPolicy};
    const Hierarchy main = makeHierarchy(options);

    CertOptions rotated = options.leaf;
    rotated.subject = {{"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Release 2"}};
    rotated.keyType = KeyType::Rsa2048;
    rotated.keyIndex = 11;
    const Cert rotatedLeaf = makeCert(rotated, &main.intermediates.back());

    CertOptions weak = options.leaf;
    weak.subject = {{"C", "US"}, {"O", "Example Corp"}, {"CN", "Example Weak"}};
    weak.keyType = KeyType::Rsa2048;
    weak.keyIndex = 12;
    const Cert weakLeaf = makeCert(weak, &main.intermediates.back());

    HierarchyOptions other;
    other.root = CertOptions::rootCa("Other Root CA");
    other.root.keyIndex = 5;
    other.root.notBefore = Time::fromNow(-60 * kDay);
    other.intermediates = {CertOptions::intermediateCa("Other CA", 3)};
    other.leaf = CertOptions::codeSigningLeaf("Other Release");
    other.leaf.keyIndex = 13;
    other.leaf.notBefore = Time::fromNow(-30 * kDay);
    const Hierarchy otherPublisher = makeHierarchy(other);

    CertOptions tsa = CertOptions::timeStampingLeaf("Example Time Stamping");
    tsa.notBefore = Time::fromNow(-60 * kDay);
    return PublisherPki{main, rotatedLeaf, otherPublisher, makeCert(tsa, &main.root), weakLeaf};
  }

  // main with its leaf replaced.
  Hierarchy withLeaf(const Cert& leaf) const {
    Hierarchy h = main;
    h.leaf = leaf;
    return h;
  }
};

inline std::string fingerprintOf(const Cert& certificate) {
  return toHex(certificate.fingerprint(Digest::Sha256));
}

// Signs a copy of the sample program with `h`, time-stamped by `tsa` at
// `genTime` (seconds since the epoch) when given.
inline std::filesystem::path signedFile(const TempDir& dir, const std::string& name,
                                        const Hierarchy& h, const Cert* tsa = nullptr,
                                        std::int64_t genTime = 0) {
  SignOptions options;
  if (tsa != nullptr) {
    options.timestamp = testTsa(*tsa, {}, Time::at(static_cast<std::time_t>(genTime)));
  }
  return signCopy(dir, name, h, options);
}

// The start of the current UTC day, in seconds since the epoch.
inline std::int64_t startOfToday() {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  return now - now % kDay;
}

// A UTC date as TOML writes it.
inline std::string tomlDate(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&at, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

}  // namespace zy::testing
