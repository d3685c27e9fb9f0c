/*
 * Turns the TOML text of a policy into a PolicyModel, or throws PolicyError with the line at
 * fault. The text first passes a size limit and two scans that keep it within what the TOML
 * library can take; then the parsed document is walked table by table, and values are checked and
 * normalised on the way into the model. Root, CRL and OCSP files named by the policy are read and
 * checked during the same call, so the model holds their contents and not just their names. Rules
 * that span several keys are checked after the loop over their table, because toml++ hands out
 * keys in sorted order, not in file order. Failures share one path that prefixes the source name
 * and line, which the file reader uses too.
 */
#include "policy/policy_parser.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <codesigning_verifier/policy.hpp>
#include <cstdio>
#include <cstring>
#include <foundation/certificates/ocsp.hpp>
#include <fstream>
#include <set>

#include "policy/policy_characters.hpp"
#include "policy/policy_nesting.hpp"
#include "policy/policy_values.hpp"

namespace foundation::codesigning_verifier::policy {

namespace {

namespace certs = foundation::certificates;

// Lines from toml++ count from 1, which leaves 0 free to mean "no particular line" in fail().
std::size_t lineOf(const toml::node& node) { return node.source().begin.line; }
std::size_t lineOf(const toml::key& key) { return key.source().begin.line; }

class Parser {
 public:
  explicit Parser(const PolicySource& source) : source_(source) {}

  [[noreturn]] void fail(std::size_t line, const std::string& message) const {
    const std::string where =
        source_.name.empty()
            ? (line == 0 ? std::string() : "line " + std::to_string(line) + ": ")
            : source_.name + (line == 0 ? std::string() : ":" + std::to_string(line)) + ": ";
    throw PolicyError(where + message, line);
  }

  // Both scans have to finish before toml::parse sees the text; moving either one after it removes
  // the protection it gives. The model is returned only when every table has been accepted, so a
  // caller never gets a half-filled one.
  PolicyModel parse(const std::string& text) {
    // Before the TOML parser, which recurses once per level.
    if (const std::optional<std::size_t> line = lineNestedTooDeep(text)) {
      fail(*line, "tables, keys and values nest more than " + std::to_string(kMaxPolicyNesting) +
                      " levels deep here; a policy needs a few");
    }
    if (const std::optional<MishandledCharacter> found = firstMishandledCharacter(text)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(found->codePoint));
      fail(found->line, std::string("the character U+") + hex +
                            " cannot be given literally; write it as \\u" + hex +
                            " inside a double-quoted string");
    }
    toml::table document;
    // Syntax errors leave as PolicyError with their line, the same type as the errors found in the
    // content. TOML itself refuses a key given twice in one table, so the loops below meet each
    // key at most once.
    try {
      document = toml::parse(text);
    } catch (const toml::parse_error& error) {
      fail(error.source().begin.line, std::string(error.description()));
    }
    PolicyModel model;
    for (auto&& [key, node] : document) {
      const std::string name(key.str());
      if (name == "signer") {
        const toml::array* signers = node.as_array();
        // A single [signer] table is not an array and ends here. Once this test has passed, every
        // element is a table, which is why as_table() is dereferenced below without a check.
        if (signers == nullptr || !signers->is_array_of_tables()) {
          fail(lineOf(key), "'signer' must be tables written [[signer]]");
        }
        std::set<std::string> names;
        for (const toml::node& signer : *signers) {
          // The number is taken before the rule is appended, so the first signer is number 1.
          model.signers.push_back(signerRule(*signer.as_table(), model.signers.size() + 1));
          // Default names take part in this test: if the first signer is called "signer-2" and the
          // second has no name, the second gets "signer-2" by default and the policy is refused.
          if (!names.insert(model.signers.back().name).second) {
            fail(lineOf(signer), "two signers are named '" + model.signers.back().name + "'");
          }
        }
      } else if (name == "trust") {
        trust(table(node, key, "[trust]"), model);
      } else if (name == "requirements") {
        requirements(table(node, key, "[requirements]"), model);
      } else {
        unknownKey(key, "the policy", "[[signer]], [trust] and [requirements]");
      }
    }
    // Reached when the 'signer' key is absent altogether. The fault belongs to no line, hence 0.
    if (model.signers.empty()) {
      fail(0, "the policy has no [[signer]] table, so it would accept no file");
    }
    return model;
  }

 private:
  // Refusing unknown keys keeps a slip from weakening a policy unnoticed: a misspelt min_rsa_bit
  // stops the load instead of leaving the default of no minimum in force.
  [[noreturn]] void unknownKey(const toml::key& key, const std::string& where,
                               const std::string& known) const {
    fail(lineOf(key),
         "unknown key '" + std::string(key.str()) + "' in " + where + " (it takes " + known + ")");
  }

  // Being [[noreturn]], it lets callers test a pointer for null, call this, and use the pointer
  // afterwards without an else branch.
  [[noreturn]] void wrongType(const toml::key& key, const std::string& what) const {
    fail(lineOf(key), "'" + std::string(key.str()) + "' must be " + what);
  }

  // The reference points into the parsed document, so it is valid only while parse() keeps that
  // document alive.
  const toml::table& table(const toml::node& node, const toml::key& key,
                           const std::string& what) const {
    const toml::table* value = node.as_table();
    if (value == nullptr) {
      wrongType(key, "a table, " + what);
    }
    return *value;
  }

  std::string string(const toml::node& node, const toml::key& key) const {
    const auto* value = node.as_string();
    if (value == nullptr) {
      wrongType(key, "a string");
    }
    return value->get();
  }

  // A non-empty array of non-empty strings, each with its line.
  std::vector<std::pair<std::string, std::size_t>> strings(const toml::node& node,
                                                           const toml::key& key) const {
    const toml::array* array = node.as_array();
    if (array == nullptr) {
      wrongType(key, "a list of strings, for example [\"...\"]");
    }
    // An empty vector in the model means that the key was not given, so an empty list in the file
    // would silently drop the pin its writer asked for.
    if (array->empty()) {
      fail(lineOf(key), "'" + std::string(key.str()) + "' is an empty list");
    }
    std::vector<std::pair<std::string, std::size_t>> values;
    for (const toml::node& element : *array) {
      const auto* value = element.as_string();
      if (value == nullptr) {
        fail(lineOf(element), "'" + std::string(key.str()) + "' must hold strings only");
      }
      if (value->get().empty()) {
        fail(lineOf(element), "'" + std::string(key.str()) + "' holds an empty string");
      }
      // The line is kept for each element because a list may span several lines and a bad entry is
      // reported where it stands.
      values.emplace_back(value->get(), lineOf(element));
    }
    return values;
  }

  // std::unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes
  // a, b, b and then a, b. The argument is a copy, so assigning the result back to the same list
  // is fine.
  static std::vector<std::string> sortedUnique(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
  }

  // not_before and not_after: a date (the whole day, UTC) or a date and time
  // with "Z" or an offset.
  WindowBound bound(const toml::node& node, const toml::key& key, bool endOfDay) const {
    // Stays empty when the conversion finds no representable time; both branches leave that case
    // to the one check after them.
    std::optional<std::int64_t> at;
    if (const auto* date = node.as_date()) {
      const toml::date d = date->get();
      at = utcNanoseconds(d.year, d.month, d.day, 0, 0, 0, 0, 0);
      // A bare date covers its whole day at either end of the window: as not_before it stays at
      // 00:00:00, as not_after 2027-12-31 it moves to 23:59:59.999999999 of that day.
      if (at && endOfDay) {
        *at += 86400LL * 1000000000 - 1;  // the last nanosecond of the day
      }
    } else if (const auto* dateTime = node.as_date_time()) {
      const toml::date_time t = dateTime->get();
      // toml++ also accepts a date and time without an offset, a local time that names no definite
      // instant, so it cannot bound a window.
      if (!t.offset) {
        fail(lineOf(node), "'" + std::string(key.str()) +
                               "' needs \"Z\" or a UTC offset after the time, or a date alone");
      }
      at = utcNanoseconds(t.date.year, t.date.month, t.date.day, t.time.hour, t.time.minute,
                          t.time.second, t.time.nanosecond, t.offset->minutes);
    } else {
      wrongType(key, "a date (2027-12-31) or a date and time (2027-12-31T12:00:00Z)");
    }
    if (!at) {
      fail(lineOf(node), "'" + std::string(key.str()) + "' lies outside the years 1678 to 2261");
    }
    // The text is made from the nanoseconds rather than copied from the file, so the two members
    // cannot disagree and the spelling in the policy does not matter.
    return WindowBound{*at, rfc3339Nanoseconds(*at)};
  }

  // Result maps attribute type to required value. Being a std::map it is ordered by type, so the
  // order in which the policy lists the attributes has no effect.
  std::map<std::string, std::string> name(const toml::node& node, const toml::key& key) const {
    const toml::table* attributes = node.as_table();
    if (attributes == nullptr) {
      wrongType(key, "a table of name attributes, for example { O = \"Example Corp\" }");
    }
    if (attributes->empty()) {
      fail(lineOf(key), "'" + std::string(key.str()) + "' names no attribute");
    }
    std::map<std::string, std::string> values;
    for (auto&& [attribute, value] : *attributes) {
      const std::optional<std::string> type = attributeType(std::string(attribute.str()));
      if (!type) {
        fail(lineOf(attribute), "'" + std::string(attribute.str()) +
                                    "' is not a name attribute (C, ST, L, O, OU, CN, "
                                    "emailAddress, ... or a dotted OID)");
      }
      const auto* text = value.as_string();
      if (text == nullptr || text->get().empty()) {
        fail(lineOf(attribute),
             "the value of '" + std::string(attribute.str()) + "' must be a non-empty string");
      }
      // The TOML parser sees two different keys when one attribute is written both by its short
      // name and by its dotted OID; the clash shows only after both have been turned into the same
      // type.
      if (!values.emplace(*type, text->get()).second) {
        fail(lineOf(attribute),
             "'" + std::string(attribute.str()) + "' names the attribute " + *type + " again");
      }
    }
    return values;
  }

  // Serves leaf, intermediate and root alike; the key supplies the position for messages, so
  // "leaf" gives "[signer.leaf]". An empty table is accepted here and yields pins that demand
  // nothing; signerRule decides whether the signer as a whole pins enough.
  CertificatePins pins(const toml::node& node, const toml::key& key) const {
    const std::string where = "[signer." + std::string(key.str()) + "]";
    const toml::table& pinsTable = table(node, key, where);
    CertificatePins pins;
    for (auto&& [pin, value] : pinsTable) {
      const std::string pinName(pin.str());
      if (pinName == "sha256") {
        for (const auto& [text, line] : strings(value, pin)) {
          const std::optional<std::string> fingerprint = normalizeFingerprint(text);
          if (!fingerprint) {
            fail(line, "'" + text +
                           "' is not a SHA-256 fingerprint (64 hex digits, or 32 pairs separated "
                           "by colons)");
          }
          pins.sha256.push_back(*fingerprint);
        }
        // Sorting waits until all entries are normalised, so one fingerprint written once with
        // colons and once without ends up as a single entry.
        pins.sha256 = sortedUnique(pins.sha256);
      } else if (pinName == "subject") {
        pins.subject = name(value, pin);
      } else if (pinName == "issuer") {
        pins.issuer = name(value, pin);
      } else if (pinName == "eku") {
        for (const auto& [text, line] : strings(value, pin)) {
          // Names become OIDs before duplicates are removed, so codeSigning and 1.3.6.1.5.5.7.3.3
          // count as the same usage.
          const std::optional<std::string> oid = extendedKeyUsageOid(text);
          if (!oid) {
            fail(line, "'" + text +
                           "' is neither a dotted OID nor codeSigning, timeStamping or "
                           "anyExtendedKeyUsage");
          }
          pins.extendedKeyUsages.push_back(*oid);
        }
        pins.extendedKeyUsages = sortedUnique(pins.extendedKeyUsages);
      } else if (pinName == "policies") {
        for (const auto& [text, line] : strings(value, pin)) {
          if (!isDottedOid(text)) {
            fail(line, "'" + text + "' is not a dotted OID");
          }
          // No names are accepted for certificate policies, so the OID is stored as written.
          pins.policies.push_back(text);
        }
        pins.policies = sortedUnique(pins.policies);
      } else {
        unknownKey(pin, where, "sha256, subject, issuer, eku and policies");
      }
    }
    return pins;
  }

  // Usages and policies do not count: they describe a kind of certificate that many holders share,
  // while a fingerprint, subject or issuer ties the signer to particular ones.
  static bool pinsIdentity(const std::optional<CertificatePins>& pins) {
    return pins && (!pins->sha256.empty() || pins->subject || pins->issuer);
  }

  // The length is in bytes, which equals characters because only ASCII passes. The empty name
  // needs its own test, since all_of is true for an empty range.
  static bool validName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
      return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '.' || c == '_' || c == '-';
    });
  }

  SignerRule signerRule(const toml::table& signer, std::size_t number) const {
    SignerRule rule;
    // Stands unless a 'name' key replaces it; `named` then tells a given name from this default,
    // even when both read the same.
    rule.name = "signer-" + std::to_string(number);
    for (auto&& [key, value] : signer) {
      const std::string name(key.str());
      if (name == "name") {
        rule.name = string(value, key);
        rule.named = true;
        if (!validName(rule.name)) {
          fail(lineOf(value),
               "a signer's name is 1 to 64 letters, digits, '.', '_' and '-', not '" + rule.name +
                   "'");
        }
      } else if (name == "not_before") {
        rule.notBefore = bound(value, key, false);
      } else if (name == "not_after") {
        rule.notAfter = bound(value, key, true);
      } else if (name == "leaf") {
        rule.leaf = pins(value, key);
      } else if (name == "intermediate") {
        rule.intermediate = pins(value, key);
      } else if (name == "root") {
        rule.root = pins(value, key);
      } else {
        unknownKey(key, "[[signer]]",
                   "name, not_before, not_after, [signer.leaf], [signer.intermediate] and "
                   "[signer.root]");
      }
    }
    // These checks need the finished rule: not_after is visited before not_before, and the name
    // used in the messages may come after other keys. Equal bounds are allowed, and the same bare
    // date for both makes a window of one whole day.
    const std::size_t line = lineOf(signer);
    if (rule.notBefore && rule.notAfter &&
        rule.notBefore->nanoseconds > rule.notAfter->nanoseconds) {
      fail(line, "signer '" + rule.name + "': not_before is later than not_after");
    }
    // A signer that names no certificate would take anyone the trust store
    // takes; a policy is about who may sign.
    if (!pinsIdentity(rule.leaf) && !pinsIdentity(rule.intermediate) && !pinsIdentity(rule.root)) {
      fail(line, "signer '" + rule.name +
                     "' pins no certificate: give a sha256, subject or issuer of its leaf, "
                     "intermediate or root");
    }
    return rule;
  }

  // File names are recorded in the order written, repeats included, while the certificates are
  // collected from all files into one list without duplicates.
  void trust(const toml::table& trust, PolicyModel& model) const {
    for (auto&& [key, value] : trust) {
      if (key.str() != "roots") {
        unknownKey(key, "[trust]", "roots");
      }
      // Lives across all the files, so a root found in two bundles enters the model once.
      std::set<std::string> seen;
      for (const auto& [file, line] : strings(value, key)) {
        model.rootFiles.push_back(file);
        // Entries are taken relative to the policy's folder; an absolute path replaces the folder,
        // as operator/ of std::filesystem::path defines.
        const std::string pem =
            readPolicyFile(source_.folder / file, kMaxRootsFileBytes, "roots file", source_, line);
        certs::X509CertificateChain certificates;
        try {
          certificates = certs::X509CertificateChain(pem);
        } catch (const std::exception& e) {
          fail(line, "roots file '" + file + "' does not parse: " + e.what());
        }
        // Text that parses without error but yields no certificate would otherwise add nothing to
        // the trusted roots without a word.
        if (certificates.empty()) {
          fail(line, "roots file '" + file + "' holds no certificate");
        }
        for (const certs::X509Certificate& certificate : certificates) {
          // A root is pinned by being the end of the path, which only a
          // self-signed certificate can be: any other would pass the chain
          // check and then fail the pinning of every file.
          if (!certificate.isSelfSigned()) {
            fail(line, "roots file '" + file + "' holds \"" + certificate.getSubjectName() +
                           "\", which is not self-signed (its issuer is \"" +
                           certificate.getIssuerName() +
                           "\"): a policy's roots must be self-signed root certificates");
          }
          if (seen.insert(certificate.getSHA256Fingerprint()).second) {
            model.roots.push_back(certificate);
          }
        }
      }
    }
  }

  // Works in two stages: the loop stores plain settings and remembers file lists, then the
  // combinations are checked and the files read. No CRL or OCSP file is opened for a policy whose
  // keys contradict each other.
  void requirements(const toml::table& requirements, PolicyModel& model) const {
    Requirements& r = model.requirements;
    // Each of these both records that the key was present and says where to report it.
    std::optional<std::size_t> crlLine;
    std::optional<std::size_t> downloadLine;
    std::optional<std::size_t> ocspLine;
    std::vector<std::pair<std::string, std::size_t>> crlFiles;
    std::vector<std::pair<std::string, std::size_t>> ocspFiles;
    for (auto&& [key, value] : requirements) {
      const std::string name(key.str());
      if (name == "timestamp") {
        const std::string text = string(value, key);
        if (text == "required") {
          r.timestamp = TimestampRequirement::Required;
        } else if (text != "optional") {
          fail(lineOf(value), "'timestamp' is \"required\" or \"optional\", not \"" + text + "\"");
        }
      } else if (name == "timestamp_extends_validity") {
        const auto* flag = value.as_boolean();
        if (flag == nullptr) {
          wrongType(key, "true or false");
        }
        r.timestampExtendsValidity = flag->get();
      } else if (name == "min_rsa_bits") {
        const auto* bits = value.as_integer();
        if (bits == nullptr) {
          wrongType(key, "a whole number of bits");
        }
        // Both ends are allowed. The range makes the cast to unsigned lossless and keeps out 0,
        // which in the model means no minimum.
        if (bits->get() < 1024 || bits->get() > 16384) {
          fail(lineOf(value), "'min_rsa_bits' must lie between 1024 and 16384");
        }
        r.minRsaBits = static_cast<unsigned>(bits->get());
      } else if (name == "revocation") {
        const std::string text = string(value, key);
        if (text == "crl") {
          r.revocation = RevocationCheck::Crl;
        } else if (text == "ocsp") {
          r.revocation = RevocationCheck::Ocsp;
        } else if (text == "any") {
          r.revocation = RevocationCheck::Any;
        } else if (text != "off") {
          fail(lineOf(value),
               "'revocation' is \"off\", \"crl\", \"ocsp\" or \"any\", not \"" + text + "\"");
        }
      } else if (name == "crl_files") {
        crlFiles = strings(value, key);
        crlLine = lineOf(key);
      } else if (name == "ocsp_files") {
        ocspFiles = strings(value, key);
        ocspLine = lineOf(key);
      } else if (name == "download") {
        const auto* flag = value.as_boolean();
        if (flag == nullptr) {
          wrongType(key, "true or false");
        }
        r.download = flag->get();
        // Recorded for false as well, so download = false is also refused while revocation is off.
        downloadLine = lineOf(key);
      } else {
        unknownKey(key, "[requirements]",
                   "timestamp, timestamp_extends_validity, min_rsa_bits, revocation, crl_files, "
                   "ocsp_files and download");
      }
    }
    // When both keys are present, the message names crl_files. Revocation can be judged only here,
    // because crl_files and download sort before it and are visited first.
    if (r.revocation == RevocationCheck::Off && (crlLine || downloadLine)) {
      fail(crlLine ? *crlLine : *downloadLine,
           std::string(crlLine ? "'crl_files'" : "'download'") +
               " needs revocation = \"crl\", \"ocsp\" or \"any\" in [requirements]");
    }
    // Stricter than the rule for crl_files: with "crl" no OCSP response would be consulted,
    // whereas "ocsp" still uses CRLs for certificates that name no responder. This also catches
    // ocsp_files with revocation off.
    if (ocspLine && r.revocation != RevocationCheck::Ocsp && r.revocation != RevocationCheck::Any) {
      fail(*ocspLine, "'ocsp_files' needs revocation = \"ocsp\" or \"any\" in [requirements]");
    }
    for (const auto& [file, line] : ocspFiles) {
      r.ocspFiles.push_back(file);
      std::string text =
          readPolicyFile(source_.folder / file, kMaxOcspFileBytes, "OCSP file", source_, line);
      std::vector<unsigned char> bytes(text.begin(), text.end());
      // Tests the form alone, so that a wrong file is reported against its line in the policy when
      // it is loaded.
      if (!certs::isOcspResponse(bytes)) {
        fail(line, "OCSP file '" + file + "' is not a DER OCSP response");
      }
      model.ocspResponses.push_back(OcspFile{file, std::move(bytes)});
    }
    // Only the list of names is sorted and freed of repeats; the loaded responses keep the order
    // of the policy, one for each entry.
    r.ocspFiles = sortedUnique(r.ocspFiles);
    for (const auto& [file, line] : crlFiles) {
      r.crlFiles.push_back(file);
      std::string text =
          readPolicyFile(source_.folder / file, kMaxCrlFileBytes, "CRL file", source_, line);
      std::vector<unsigned char> bytes(text.begin(), text.end());
      try {
        // A throwaway store, used to find out whether the CRL parses; what the model keeps is the
        // bytes.
        certs::TrustStore check;
        check.addCRL(bytes);
      } catch (const std::exception& e) {
        fail(line, "CRL file '" + file + "' does not parse: " + e.what());
      }
      model.crls.push_back(CrlFile{file, std::move(bytes)});
    }
    r.crlFiles = sortedUnique(r.crlFiles);
  }

  // Not a copy: the PolicySource must outlive the parser. Both functions below build the parser as
  // a local, so their caller's source lasts long enough.
  const PolicySource& source_;
};

}  // namespace

// Reads the whole file or throws; `line` is the policy line that named the file, and `what`
// describes it in messages. The parser made here serves only to word those failures.
std::string readPolicyFile(const std::filesystem::path& file, std::size_t limit,
                           const std::string& what, const PolicySource& source, std::size_t line) {
  const Parser parser(source);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    parser.fail(line, "cannot read " + what + " '" + file.string() + "': " + std::strerror(errno));
  }
  std::string bytes;
  // 64 KiB of stack, a quarter of the 256 KiB stack that the nesting limit allows for, so
  // enlarging it has a cost.
  char block[65536];
  // The last block is usually short, which makes read() fail although bytes arrived; gcount()
  // keeps them. A file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file is given up at most one block past the limit
    // instead of being read to its end. A file of exactly `limit` bytes passes.
    if (bytes.size() > limit) {
      parser.fail(line, what + " '" + file.string() + "' is larger than " +
                            std::to_string(limit >> 20) + " MiB");
    }
  }
  // End of file also leaves the stream failed, so only bad() tells a real read error from a normal
  // end; without this test a partly read file would be returned as complete.
  if (in.bad()) {
    parser.fail(line, "cannot read " + what + " '" + file.string() + "'");
  }
  return bytes;
}

PolicyModel parsePolicy(const std::string& text, const PolicySource& source) {
  Parser parser(source);
  // Comes first so that neither the scans nor the TOML parser run over an oversized text. The
  // shift gives whole MiB for the message: 1048576 >> 20 is 1.
  if (text.size() > kMaxPolicyBytes) {
    parser.fail(0, "the policy is larger than " + std::to_string(kMaxPolicyBytes >> 20) + " MiB");
  }
  return parser.parse(text);
}

}  // namespace foundation::codesigning_verifier::policy
