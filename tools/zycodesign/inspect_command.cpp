/*
 * Verifies one file and shows what that verification found, as text or as one JSON object. The
 * verdict of the single verifyFile call feeds everything: layoutOf picks the section layout out of
 * its report, then printText or jsonText renders both. The report, the layout, the signer and the
 * time-stamp can each be missing, and each printer has wording for that case. Strings taken from
 * the file's certificates pass through printable before they reach the text output. Warnings go to
 * stderr ahead of the result.
 */
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "option_warnings.hpp"
#include "policy_warnings.hpp"
#include "report_json/json_text.hpp"
#include "report_json/report_json.hpp"
#include "report_text.hpp"
#include "verdict_log.hpp"
#include "verify_report.hpp"
#include "verify_setup.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;
using Json = nlohmann::ordered_json;

namespace {

// Returns a pointer into `checks`, valid only while that vector lives, or null when no check has
// this id.
const cv::CheckResult* checkOf(const std::vector<cv::CheckResult>& checks, const char* id) {
  for (const cv::CheckResult& check : checks) {
    if (check.id == id) {
      return &check;
    }
  }
  return nullptr;
}

// What inspect shows of the file's make-up: the layout the verification
// read, or why there is none.
struct Layout {
  const cv::FileLayout* found = nullptr;  // with its carried chain
  std::string failure;                    // when `found` is null
};

// Without a layout, the reason is the file check's: what stopped the one
// read of the file before its section table was read.
Layout layoutOf(const FileVerdict& verdict) {
  // A layout without its carried chain counts as none, because printChain and jsonText dereference
  // carriedChain without a test. The pointer leads into the verdict's report, so the verdict must
  // outlive the Layout.
  if (verdict.report && verdict.report->layout && verdict.report->layout->carriedChain) {
    return Layout{&*verdict.report->layout, ""};
  }
  // Kept in a local because `file` points into it until its text has been copied.
  const std::vector<cv::CheckResult> checks = verdict.checks();
  const cv::CheckResult* file = checkOf(checks, "file");
  return Layout{nullptr, file != nullptr ? file->text : std::string("the file was not read")};
}

const cv::SectionInfo* sectionNamed(const cv::FileLayout& layout, const char* name) {
  for (const cv::SectionInfo& section : layout.sections) {
    if (section.name == name) {
      return &section;
    }
  }
  return nullptr;
}

// 0 gives "1970-01-01 00:00:00 UTC"; a time whose year does not fit the calendar fields gives "?".
std::string utc(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm fields{};
  char text[40] = "?";
  if (gmtime_r(&t, &fields) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
  }
  return text;
}

// 4096 gives "0x1000". The longest result is "0x", 16 digits and the terminator, 19 of the 24
// bytes.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// The OIDs of extended key usages and their names (RFC 5280 4.2.1.12).
std::string ekuText(const std::string& oid) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"1.3.6.1.5.5.7.3.1", "serverAuth"},    {"1.3.6.1.5.5.7.3.2", "clientAuth"},
      {"1.3.6.1.5.5.7.3.3", "codeSigning"},   {"1.3.6.1.5.5.7.3.4", "emailProtection"},
      {"1.3.6.1.5.5.7.3.8", "timeStamping"},  {"1.3.6.1.5.5.7.3.9", "OCSPSigning"},
      {"2.5.29.37.0", "anyExtendedKeyUsage"},
  };
  for (const auto& [known, name] : kNames) {
    if (oid == known) {
      return oid + " (" + name + ")";
    }
  }
  // An unknown OID comes from the certificate as it is, hence printable; a known one equals a
  // constant of the table.
  return printable(oid);
}

// `show` renders each item, so one function serves both plain strings and OIDs that get a name
// added: two items print as "a, b", an empty list as "none".
std::string listText(const std::vector<std::string>& items,
                     std::string (*show)(const std::string&)) {
  if (items.empty()) {
    return "none";
  }
  std::string text;
  for (const std::string& item : items) {
    text += (text.empty() ? "" : ", ") + show(item);
  }
  return text;
}

void printSections(std::ostream& out, const std::string& path, const Layout& layout) {
  if (layout.found == nullptr) {
    out << printable(path) << ": its sections cannot be read (" << printable(layout.failure)
        << ")\n";
    return;
  }
  out << printable(path) << ": " << layout.found->size << " bytes, " << layout.found->sectionCount
      << " sections\n"
      << "signature sections:\n";
  for (const cv::SectionInfo& section : layout.found->sections) {
    out << "  " << section.name;
    // An absent section keeps its line, so a reader sees which of the sections is lacking.
    if (section.present) {
      out << "  offset " << hex(section.offset) << "  size " << section.size << "\n";
    } else {
      out << "  (absent)\n";
    }
  }
}

void printSigner(std::ostream& out, const std::optional<cv::CertificateInfo>& signer) {
  if (!signer) {
    out << "signer: none\n";
    return;
  }
  out << "signer:\n"
      << "  subject:     " << printable(signer->subject) << "\n"
      << "  issuer:      " << printable(signer->issuer) << "\n"
      << "  serial:      " << printable(signer->serialNumber) << "\n"
      << "  SHA-256:     " << signer->sha256 << "\n"
      << "  key:         " << printable(signer->keyType) << ", " << signer->keyBits << " bits\n"
      << "  valid:       " << utc(signer->notBefore) << " to " << utc(signer->notAfter) << "\n"
      << "  EKUs:        " << listText(signer->extendedKeyUsages, ekuText) << "\n"
      << "  policies:    " << listText(signer->policies, printable) << "\n";
}

// The chain the file carries and the path the verification accepted are separate: the first comes
// from the layout and may be shown although no path was accepted. Without a layout the first part
// is left out, while the second prints in either case.
void printChain(std::ostream& out, const Layout& layout, const cv::VerificationReport* report) {
  if (layout.found != nullptr) {
    const std::vector<cv::CarriedCertificate>& chain = *layout.found->carriedChain;
    out << "chain: " << chain.size() << " certificate(s) in .cachain\n";
    for (const cv::CarriedCertificate& certificate : chain) {
      out << "  subject:     " << printable(certificate.subject) << "\n"
          << "  issuer:      " << printable(certificate.issuer) << "\n"
          << "  SHA-256:     " << certificate.sha256 << "\n"
          << "  valid:       " << utc(certificate.notBefore) << " to " << utc(certificate.notAfter)
          << "\n";
    }
  }
  if (report == nullptr || report->path.empty()) {
    out << "path to the trust anchor: none accepted\n";
    return;
  }
  out << "path to the trust anchor:\n";
  for (const cv::PathEntry& entry : report->path) {
    out << "  " << printable(entry.subject) << "  SHA-256 " << entry.sha256 << "\n";
  }
}

void printTimestamp(std::ostream& out, const FileVerdict& verdict) {
  const std::vector<cv::CheckResult> checks = verdict.checks();
  const cv::CheckResult* check = checkOf(checks, "timestamp");
  // Two levels of absence: the pointer is null without a report, and the optional it points to is
  // empty when the report has no time-stamp details.
  const std::optional<cv::TimestampInfo>* found =
      verdict.report ? &verdict.report->timestamp : nullptr;
  if (found == nullptr || !*found) {
    // Without details the check's outcome picks the wording. Failed or Ignored is tested before
    // the reason, so only other outcomes can print "none"; a missing check ends as "not checked".
    if (check != nullptr && (check->outcome == cv::CheckOutcome::Failed ||
                             check->outcome == cv::CheckOutcome::Ignored)) {
      out << "time-stamp: unreadable (" << printable(check->reason) << ")\n";
    } else if (check != nullptr && check->reason == "timestamp.absent") {
      out << "time-stamp: none\n";
    } else {
      out << "time-stamp: not checked\n";
    }
    return;
  }
  const cv::TimestampInfo& timestamp = **found;
  // Details can be present although the time-stamp did not verify, so the line says which, with
  // the check's reason when it did not.
  out << "time-stamp: " << (timestamp.genTime ? utc(*timestamp.genTime) : std::string("no time"))
      << (timestamp.verified
              ? std::string(" (verified)")
              : " (NOT verified: " + printable(check != nullptr ? check->reason : "") + ")")
      << "\n"
      << "  TSA:         " << printable(timestamp.tsaSubject) << "\n"
      << "  policy:      " << printable(timestamp.policy) << "\n"
      << "  serial:      " << printable(timestamp.serialNumber) << "\n"
      << "  imprint:     " << printable(timestamp.imprintAlgorithm) << "\n";
}

void printPolicy(std::ostream& out, const cv::PolicyInfo& policy) {
  out << "policy:\n"
      << "  trust store:        " << printable(policy.trustStore) << "\n"
      << "  escape hatch:       " << (policy.escapeHatch ? "ON" : "off") << "\n"
      << "  test certificates:  " << (policy.testCertificates ? "LOADED" : "not loaded") << "\n";
  // The environment entries are printed one per line as name=value, in the order the policy holds
  // them.
  for (const auto& [name, value] : policy.environment) {
    out << "  " << printable(name) << "=" << printable(value) << "\n";
  }
}

void printText(std::ostream& out, const Layout& layout, const FileVerdict& verdict) {
  printSections(out, verdict.file, layout);
  out << "verdict: "
      << (verdict.properlyCodesigned()
              ? std::string("properly codesigned")
              : "NOT properly codesigned (" + printable(verdictMeaning(verdict)) + ")")
      << "\n";
  for (const cv::CheckResult& check : verdict.checks()) {
    out << checkLine(check);
  }
  const cv::VerificationReport* report = verdict.report ? &*verdict.report : nullptr;
  // Without a report the signer is passed as empty and prints as "none".
  printSigner(out, report != nullptr ? report->signer : std::nullopt);
  printChain(out, layout, report);
  if (layout.found != nullptr) {
    const cv::SectionInfo* signature = sectionNamed(*layout.found, ".signature");
    // A missing, absent or zero-length .signature section all mean an unsigned file; without a
    // layout nothing is said about it here.
    if (signature == nullptr || !signature->present || signature->size == 0) {
      out << "signature: none (the file is not signed)\n";
    } else {
      out << "signature: " << signature->size << " bytes\n";
    }
  }
  printTimestamp(out, verdict);
  if (report != nullptr) {
    printPolicy(out, report->policy);
  }
}

// The object starts with the members of verdictJson. ordered_json keeps insertion order, so the
// assignments below fix the order in which new members are printed.
std::string jsonText(const Layout& layout, const FileVerdict& verdict,
                     const std::vector<std::string>& warnings) {
  Json object = verdictJson(verdict);
  if (!warnings.empty()) {
    object["warnings"] = warnings;
  }
  if (layout.found == nullptr) {
    // Null says the sections were not read, which an empty array would not; cachain stays an array
    // in both cases.
    object["size"] = nullptr;
    object["sections"] = nullptr;
    object["cachain"] = Json::array();
    return jsonLineText(object);
  }
  object["size"] = layout.found->size;
  Json sections = Json::array();
  for (const cv::SectionInfo& section : layout.found->sections) {
    Json item;
    item["name"] = section.name;
    // Null marks an absent section, so it differs from a present one of size 0.
    item["offset"] = section.present ? Json(section.offset) : Json(nullptr);
    item["size"] = section.present ? Json(section.size) : Json(nullptr);
    sections.push_back(std::move(item));
  }
  object["sections"] = std::move(sections);
  Json chain = Json::array();
  for (const cv::CarriedCertificate& certificate : *layout.found->carriedChain) {
    Json item;
    item["subject"] = certificate.subject;
    item["issuer"] = certificate.issuer;
    item["sha256"] = certificate.sha256;
    const std::string notBefore = rfc3339Utc(certificate.notBefore);
    const std::string notAfter = rfc3339Utc(certificate.notAfter);
    // rfc3339Utc returns an empty string for a year outside 0000 to 9999, which becomes null here.
    item["notBefore"] = notBefore.empty() ? Json(nullptr) : Json(notBefore);
    item["notAfter"] = notAfter.empty() ? Json(nullptr) : Json(notAfter);
    chain.push_back(std::move(item));
  }
  object["cachain"] = std::move(chain);
  return jsonLineText(object);
}

struct InspectOptions {
  VerifyPolicyOptions policy;
  bool json = false;
  std::vector<std::string> files;
};

// Returns the exit status: kExitUsage when the verdict names something unopened, otherwise kExitOk
// or kExitFailure by the verdict. Usage and set-up errors leave as exceptions.
int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.size() != 1) {
    throw UsageError{"inspect needs exactly one file"};
  }
  VerifySetup setup;
  try {
    setup = verifySetupFrom(options.policy);
  } catch (const SetupError& failure) {
    // With --json, stdout gets an object for a failed set-up too; it is flushed before the same
    // exception goes on to the caller.
    if (options.json) {
      out << setupErrorJsonLine(failure.message) << std::flush;
    }
    throw;
  }
  const std::string& path = options.files.front();
  // One verification, one read of the file: the layout shown is the one
  // that was verified.
  const FileVerdict verdict = verifyFile(path, setup);
  std::vector<std::string> warnings;
  if (verdict.report) {
    for (const std::string& warning : policyWarnings(verdict.report->policy)) {
      err << "zycodesign inspect: " << warning << "\n";
    }
    // Only these warnings are also handed to jsonText; the policy warnings above go to stderr
    // alone.
    warnings = trustStoreWarnings(options.policy, verdict.report->policy);
    for (const std::string& warning : warnings) {
      err << "zycodesign inspect: " << warning << "\n";
    }
  }
  logVerdict("inspect", verdict);
  const Layout layout = layoutOf(verdict);
  if (options.json) {
    out << jsonText(layout, verdict, warnings);
  } else {
    printText(out, layout, verdict);
  }
  // Tested before the verdict, so a file that could not be opened is told apart from one that
  // failed its checks.
  if (!verdict.unopened.empty()) {
    return kExitUsage;
  }
  return verdict.properlyCodesigned() ? kExitOk : kExitFailure;
}

}  // namespace

void addInspectCommand(CommandLine& line) {
  // Shared with the handler, which reads the options after this function has returned.
  auto options = std::make_shared<InspectOptions>();
  CLI::App& command = line.addCommand(
      "inspect", "show how a file is signed, and its verdict",
      {"[OPTION]... FILE",
       "Verifies FILE as verify does, in one read of it, and shows what that verification "
       "found: the offset and size of each signature section of the ELF file FILE, the "
       "certificates its .cachain carries, the verdict with every check, the signer (subject, "
       "issuer, serial, SHA-256 fingerprint, key "
       "type and size, validity, extended key usages, policies), the path to the trust anchor, "
       "the size of the signature, the time-stamp (time, whether it verified, the TSA, policy, "
       "serial and imprint digest) and the policy in force. With --json, all of it as one JSON "
       "object.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) { return runInspect(*options, out, err); });
  // The inner call is an argument, so the verify options are added first and its result is passed
  // on to addPolicyOptions.
  addPolicyOptions(command, options->policy.policy,
                   addVerifyPolicyOptions(command, options->policy));
  addFlag(command, "--json", options->json,
          "print one JSON object: the members of verify --json, then size, sections and "
          "cachain (docs/json.md)");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
