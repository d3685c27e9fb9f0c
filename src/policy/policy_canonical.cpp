/*
 * Renders a policy model in two ways: canonicalForm writes a fixed TOML text, and summaryOf writes
 * sentences for people. sha256Hex hashes a text to hex, which gives a stable digest when fed the
 * canonical form. The canonical text therefore keeps to one spelling per model, with a fixed line
 * order and sorted attributes and anchors. The summary has no such duty and can be reworded, while
 * a changed byte in the canonical form changes the digest of policies already in use.
 */
#include "policy/policy_canonical.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "policy/policy_values.hpp"

namespace foundation::codesigning_verifier::policy {

namespace {

// The quotes belong to the result, as canonicalForm puts it straight behind the equals sign. Off,
// and a value outside the enumeration, both end at the last return.
const char* revocationWord(RevocationCheck check) {
  switch (check) {
    case RevocationCheck::Crl:
      return "\"crl\"";
    case RevocationCheck::Ocsp:
      return "\"ocsp\"";
    case RevocationCheck::Any:
      return "\"any\"";
    case RevocationCheck::Off:
      break;
  }
  return "\"off\"";
}

// usageName replaces these three with words in the summary; the canonical form keeps the OIDs as
// numbers.
constexpr const char* kCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr const char* kTimeStamping = "1.3.6.1.5.5.7.3.8";
constexpr const char* kAnyUsage = "2.5.29.37.0";

// Writes a TOML array in the order given, so a caller sorts first where order must not count. No
// values give [].
std::string list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += (i == 0 ? "" : ", ") + tomlString(values[i]);
  }
  return out + "]";
}

// std::map iterates in key order, so two policies that list the same attributes in different order
// get the same text.
std::string nameTable(const std::map<std::string, std::string>& attributes) {
  std::string out = "{ ";
  bool first = true;
  for (const auto& [type, value] : attributes) {
    out += (first ? "" : ", ") + tomlKey(type) + " = " + tomlString(value);
    first = false;
  }
  return out + " }";
}

// An absent position writes nothing, while one that is present but has no pins still writes its
// table header, so the two stay distinct in the digest.
void pinsText(std::string& out, const char* position, const std::optional<CertificatePins>& pins) {
  if (!pins) {
    return;
  }
  out += std::string("[signer.") + position + "]\n";
  if (!pins->sha256.empty()) {
    out += "sha256 = " + list(pins->sha256) + "\n";
  }
  if (pins->subject) {
    out += "subject = " + nameTable(*pins->subject) + "\n";
  }
  if (pins->issuer) {
    out += "issuer = " + nameTable(*pins->issuer) + "\n";
  }
  if (!pins->extendedKeyUsages.empty()) {
    out += "eku = " + list(pins->extendedKeyUsages) + "\n";
  }
  if (!pins->policies.empty()) {
    out += "policies = " + list(pins->policies) + "\n";
  }
}

// An OID without a word here passes through unchanged.
std::string usageName(const std::string& oid) {
  if (oid == kCodeSigning) {
    return "codeSigning";
  }
  if (oid == kTimeStamping) {
    return "timeStamping";
  }
  if (oid == kAnyUsage) {
    return "anyExtendedKeyUsage";
  }
  return oid;
}

std::string nameWords(const std::map<std::string, std::string>& attributes) {
  std::string out;
  for (const auto& [type, value] : attributes) {
    out += (out.empty() ? "" : ", ") + type + "=" + value;
  }
  return out;
}

std::string joined(const std::vector<std::string>& values, const std::string& separator) {
  std::string out;
  for (const std::string& value : values) {
    out += (out.empty() ? "" : separator) + value;
  }
  return out;
}

// The joining words state the rule: any one fingerprint or policy is enough, but all listed usages
// are needed. Two fingerprints A and B with subject O=X for a leaf give "a leaf with SHA-256 A or
// B, subject O=X".
std::string pinsWords(const char* position, const CertificatePins& pins) {
  std::vector<std::string> parts;
  if (!pins.sha256.empty()) {
    parts.push_back("SHA-256 " + joined(pins.sha256, " or "));
  }
  if (pins.subject) {
    parts.push_back("subject " + nameWords(*pins.subject));
  }
  if (pins.issuer) {
    parts.push_back("issuer " + nameWords(*pins.issuer));
  }
  if (!pins.extendedKeyUsages.empty()) {
    std::vector<std::string> names;
    for (const std::string& oid : pins.extendedKeyUsages) {
      names.push_back(usageName(oid));
    }
    parts.push_back("extended key usage " + joined(names, " and "));
  }
  if (!pins.policies.empty()) {
    parts.push_back("policy " + joined(pins.policies, " or "));
  }
  return std::string(position) + " with " + joined(parts, ", ");
}

// A bound for people: the date alone when it is a whole day's edge.
std::string boundWords(const WindowBound& bound) {
  // Fixed columns are assumed: the T at index 10 and the fraction's point at index 19.
  // T12:00:00.500000000Z is no day's edge and becomes T12:00:00Z after the date, the fraction
  // dropped. A text shorter than ten characters makes substr throw.
  const std::string text = bound.text;
  if (text.substr(10) == "T00:00:00.000000000Z" || text.substr(10) == "T23:59:59.999999999Z") {
    return text.substr(0, 10);
  }
  return text.substr(0, 19) + "Z";
}

}  // namespace

std::string canonicalForm(const PolicyModel& model) {
  std::string out;
  for (const SignerRule& signer : model.signers) {
    out += "[[signer]]\n";
    // A signer without the named flag gets no name line here, though summaryOf still prints its
    // name.
    if (signer.named) {
      out += "name = " + tomlString(signer.name) + "\n";
    }
    if (signer.notBefore) {
      out += "not_before = " + signer.notBefore->text + "\n";
    }
    if (signer.notAfter) {
      out += "not_after = " + signer.notAfter->text + "\n";
    }
    pinsText(out, "leaf", signer.leaf);
    pinsText(out, "intermediate", signer.intermediate);
    pinsText(out, "root", signer.root);
  }
  out += "[trust]\n";
  if (model.roots.empty()) {
    out += "anchors = \"caller\"\n";
  } else {
    std::vector<std::string> fingerprints;
    for (const auto& root : model.roots) {
      fingerprints.push_back(root.getSHA256Fingerprint());
    }
    // Sorted so that the order in which the roots were loaded does not change the digest. Signers
    // above keep their order, so swapping two different ones does.
    std::sort(fingerprints.begin(), fingerprints.end());
    out += "anchors = " + list(fingerprints) + "\n";
  }
  const Requirements& r = model.requirements;
  out += "[requirements]\n";
  out += std::string("timestamp = ") +
         (r.timestamp == TimestampRequirement::Required ? "\"required\"" : "\"optional\"") + "\n";
  // Written only when it refuses the extension, so that the policies that
  // do not say keep the canonical form and digest they always had.
  if (!r.timestampExtendsValidity) {
    out += "timestamp_extends_validity = false\n";
  }
  out += "min_rsa_bits = " + std::to_string(r.minRsaBits) + "\n";
  out += std::string("revocation = ") + revocationWord(r.revocation) + "\n";
  // Written even when empty, as []; leaving it out would change the digest of policies without CRL
  // files. The names go in, not the files' content.
  out += "crl_files = " + list(r.crlFiles) + "\n";
  // Written only when present, so that the policies of before OCSP keep
  // their canonical form and digest.
  if (!r.ocspFiles.empty()) {
    out += "ocsp_files = " + list(r.ocspFiles) + "\n";
  }
  out += std::string("download = ") + (r.download ? "true" : "false") + "\n";
  return out;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and sets length, 32 bytes for SHA-256, so the hex text has 64
  // characters.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::string hex;
  // Two hex digits and the terminating null that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string summaryOf(const PolicyModel& model) {
  std::string out =
      model.signers.size() == 1
          ? "Accepts files of one signer:\n"
          : "Accepts files of any of " + std::to_string(model.signers.size()) + " signers:\n";
  for (const SignerRule& signer : model.signers) {
    std::vector<std::string> parts;
    // Both bounds must be tested first, or a closed window would read as open at one end.
    if (signer.notBefore && signer.notAfter) {
      parts.push_back("signed from " + boundWords(*signer.notBefore) + " to " +
                      boundWords(*signer.notAfter) + " (UTC)");
    } else if (signer.notBefore) {
      parts.push_back("signed from " + boundWords(*signer.notBefore) + " (UTC) on");
    } else if (signer.notAfter) {
      parts.push_back("signed until " + boundWords(*signer.notAfter) + " (UTC)");
    } else {
      parts.push_back("signed at any time");
    }
    if (signer.leaf) {
      parts.push_back(pinsWords("a leaf", *signer.leaf));
    }
    if (signer.intermediate) {
      parts.push_back(pinsWords("an intermediate", *signer.intermediate));
    }
    if (signer.root) {
      parts.push_back(pinsWords("a root", *signer.root));
    }
    out += "  " + signer.name + ": " + joined(parts, "; ") + "\n";
  }
  // Mirrors the anchors choice in canonicalForm, but names the root files and subjects, which are
  // not written into the canonical form.
  if (model.roots.empty()) {
    out += "Trust anchors: the caller's trust store\n";
  } else {
    std::vector<std::string> subjects;
    for (const auto& root : model.roots) {
      subjects.push_back("\"" + root.getSubjectName() + "\"");
    }
    out += "Trust anchors: " + std::to_string(model.roots.size()) + " certificate" +
           (model.roots.size() == 1 ? "" : "s") + " from " + joined(model.rootFiles, ", ") + " (" +
           joined(subjects, ", ") + "), instead of the caller's trust store\n";
  }
  const Requirements& r = model.requirements;
  out += r.timestamp == TimestampRequirement::Required
             ? "Time-stamp: required; its time is the signing time\n"
             : "Time-stamp: optional; a verified one's time is the signing time, else the "
               "current time\n";
  if (!r.timestampExtendsValidity) {
    out +=
        "Time-stamp: extends neither an expired signer certificate nor a closed signer "
        "window; both must also hold now\n";
  }
  // Zero stands for no policy minimum, so it is not printed as a number.
  out += r.minRsaBits == 0 ? "RSA keys: no minimum beyond the verifier's own\n"
                           : "RSA keys: at least " + std::to_string(r.minRsaBits) +
                                 " bits for every certificate of the signer's path\n";
  if (r.revocation == RevocationCheck::Off) {
    out += "Revocation: not checked\n";
  } else {
    // Sources add up: CRL files a and b plus download under Crl give "the CRLs in a, b and CRLs
    // downloaded from" the distribution points. The trust store's CRLs are named only when nothing
    // else is listed.
    std::vector<std::string> sources;
    if (!r.crlFiles.empty()) {
      sources.push_back("the CRLs in " + joined(r.crlFiles, ", "));
    }
    if (!r.ocspFiles.empty()) {
      sources.push_back("the OCSP responses in " + joined(r.ocspFiles, ", "));
    }
    if (r.download) {
      sources.push_back(r.revocation == RevocationCheck::Crl
                            ? "CRLs downloaded from the certificates' distribution points"
                            : "CRLs downloaded from the certificates' distribution points and "
                              "the answers of the OCSP responders they name");
    }
    if (sources.empty()) {
      sources.push_back("the CRLs of the trust store");
    }
    // Crl covers every certificate of the path, the other two only those below the trust anchor.
    // Off was handled above, so the last branch is Any.
    const char* rule = r.revocation == RevocationCheck::Crl
                           ? "every certificate of the signer's path and of the time-stamping "
                             "authority checked against "
                       : r.revocation == RevocationCheck::Ocsp
                           ? "every certificate below the trust anchor of the signer's path and "
                             "of the time-stamping authority checked by OCSP where it names a "
                             "responder, by a CRL otherwise, against "
                           : "every certificate below the trust anchor of the signer's path and "
                             "of the time-stamping authority checked by a CRL or an OCSP "
                             "response, against ";
    out += std::string("Revocation: ") + rule + joined(sources, " and ") +
           "; a certificate of the signer's path revoked after the verified signing time still "
           "counts only when revoked as superseded, affiliationChanged or cessationOfOperation\n";
  }
  return out;
}

}  // namespace foundation::codesigning_verifier::policy
