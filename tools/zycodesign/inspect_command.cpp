#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <foundation/bytes/byte_reader.hpp>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "elf/elf_section_table.hpp"
#include "file_identity.hpp"
#include "mapped_file.hpp"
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
namespace elf = foundation::codesigning_verifier::elf;
namespace certificates = foundation::certificates;
using foundation::bytes::ByteReader;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kSectionNames[] = {".certificate", ".cachain", ".timestamp", ".signature"};
constexpr std::size_t kChainSection = 1;
constexpr std::size_t kSignatureSection = 3;

// A certificate of ".cachain" as the file holds it: it vouches for nothing.
struct CarriedCertificate {
  std::string subject;
  std::string issuer;
  std::string sha256;
  std::int64_t notBefore = 0;
  std::int64_t notAfter = 0;
};

// What inspect reads of the file itself: where the signature sections lie
// and which certificates ".cachain" carries. The verdict, the signer and the
// time-stamp come from the verification.
struct FileLayout {
  std::optional<FileIdentity> identity;
  std::uint64_t size = 0;
  std::uint32_t sectionCount = 0;
  std::optional<elf::SectionRange> sections[4];
  std::vector<CarriedCertificate> chain;
  std::string failure;  // not empty when the file could not be read this way
};

std::int64_t seconds(const certificates::X509Certificate::TimePoint& when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

FileLayout readLayout(const std::string& path) {
  FileLayout layout;
  try {
    const MappedFile mapped(path);
    layout.identity = FileIdentity::of(mapped.status());
    const ByteReader file = mapped.bytes();
    layout.size = file.size();
    const elf::ElfSectionTable table = elf::ElfSectionTable::parse(file);
    layout.sectionCount = table.count();
    for (std::size_t i = 0; i < std::size(kSectionNames); ++i) {
      layout.sections[i] = table.find(kSectionNames[i]);
    }
    const std::optional<elf::SectionRange>& chain = layout.sections[kChainSection];
    if (chain && chain->size != 0) {
      const certificates::X509CertificateChain certificates(
          std::string(file.subspan(chain->offset, chain->size)->asStringView()));
      for (const certificates::X509Certificate& certificate : certificates) {
        layout.chain.push_back(CarriedCertificate{
            certificate.getSubjectName(), certificate.getIssuerName(),
            certificate.getSHA256Fingerprint(), seconds(certificate.getValidNotBeforeTimePoint()),
            seconds(certificate.getValidNotAfterTimePoint())});
      }
    }
  } catch (const std::exception& failure) {
    layout.failure = failure.what();
  }
  return layout;
}

std::string utc(std::int64_t at) {
  const auto t = static_cast<std::time_t>(at);
  std::tm fields{};
  char text[40] = "?";
  if (gmtime_r(&t, &fields) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &fields);
  }
  return text;
}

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
  return printable(oid);
}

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

void printSections(std::ostream& out, const std::string& path, const FileLayout& layout) {
  if (!layout.failure.empty()) {
    out << printable(path) << ": its sections cannot be read (" << printable(layout.failure)
        << ")\n";
    return;
  }
  out << printable(path) << ": " << layout.size << " bytes, " << layout.sectionCount
      << " sections\n"
      << "signature sections:\n";
  for (std::size_t i = 0; i < std::size(kSectionNames); ++i) {
    out << "  " << kSectionNames[i];
    if (const auto& range = layout.sections[i]) {
      out << "  offset " << hex(range->offset) << "  size " << range->size << "\n";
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

void printChain(std::ostream& out, const FileLayout& layout, const cv::VerificationReport* report) {
  if (layout.failure.empty()) {
    out << "chain: " << layout.chain.size() << " certificate(s) in .cachain\n";
    for (const CarriedCertificate& certificate : layout.chain) {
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

const cv::CheckResult* checkOf(const std::vector<cv::CheckResult>& checks, const char* id) {
  for (const cv::CheckResult& check : checks) {
    if (check.id == id) {
      return &check;
    }
  }
  return nullptr;
}

void printTimestamp(std::ostream& out, const FileVerdict& verdict) {
  const std::vector<cv::CheckResult> checks = verdict.checks();
  const cv::CheckResult* check = checkOf(checks, "timestamp");
  const std::optional<cv::TimestampInfo>* found =
      verdict.report ? &verdict.report->timestamp : nullptr;
  if (found == nullptr || !*found) {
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
  for (const auto& [name, value] : policy.environment) {
    out << "  " << printable(name) << "=" << printable(value) << "\n";
  }
}

void printText(std::ostream& out, const FileLayout& layout, const FileVerdict& verdict) {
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
  printSigner(out, report != nullptr ? report->signer : std::nullopt);
  printChain(out, layout, report);
  if (layout.failure.empty()) {
    const std::optional<elf::SectionRange>& signature = layout.sections[kSignatureSection];
    if (!signature || signature->size == 0) {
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

std::string jsonText(const FileLayout& layout, const FileVerdict& verdict,
                     const std::vector<std::string>& warnings) {
  Json object = verdictJson(verdict);
  if (!warnings.empty()) {
    object["warnings"] = warnings;
  }
  if (!layout.failure.empty()) {
    object["size"] = nullptr;
    object["sections"] = nullptr;
    object["cachain"] = Json::array();
    return jsonLineText(object);
  }
  object["size"] = layout.size;
  Json sections = Json::array();
  for (std::size_t i = 0; i < std::size(kSectionNames); ++i) {
    Json section;
    section["name"] = kSectionNames[i];
    const auto& range = layout.sections[i];
    section["offset"] = range ? Json(range->offset) : Json(nullptr);
    section["size"] = range ? Json(range->size) : Json(nullptr);
    sections.push_back(std::move(section));
  }
  object["sections"] = std::move(sections);
  Json chain = Json::array();
  for (const CarriedCertificate& certificate : layout.chain) {
    Json item;
    item["subject"] = certificate.subject;
    item["issuer"] = certificate.issuer;
    item["sha256"] = certificate.sha256;
    const std::string notBefore = rfc3339Utc(certificate.notBefore);
    const std::string notAfter = rfc3339Utc(certificate.notAfter);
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

int runInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.size() != 1) {
    throw UsageError{"inspect needs exactly one file"};
  }
  VerifySetup setup;
  try {
    setup = verifySetupFrom(options.policy);
  } catch (const SetupError& failure) {
    if (options.json) {
      out << setupErrorJsonLine(failure.message) << std::flush;
    }
    throw;
  }
  const std::string& path = options.files.front();
  const FileLayout layout = readLayout(path);
  const FileVerdict verdict = verifyFile(path, setup);
  std::vector<std::string> warnings;
  if (verdict.report) {
    for (const std::string& warning : policyWarnings(verdict.report->policy)) {
      err << "zycodesign inspect: " << warning << "\n";
    }
    warnings = trustStoreWarnings(options.policy, verdict.report->policy);
    for (const std::string& warning : warnings) {
      err << "zycodesign inspect: " << warning << "\n";
    }
  }
  logVerdict("inspect", verdict);
  // The layout is a read of its own: said when the path no longer names
  // the file (or the contents) that was read.
  if (layout.identity && identityOf(path) != layout.identity) {
    err << "zycodesign inspect: warning: " << printable(path)
        << " changed while it was inspected; its sections and .cachain may not be those "
           "verified\n";
  }
  if (options.json) {
    out << jsonText(layout, verdict, warnings);
  } else {
    printText(out, layout, verdict);
  }
  if (!verdict.unopened.empty()) {
    return kExitUsage;
  }
  return verdict.properlyCodesigned() ? kExitOk : kExitFailure;
}

}  // namespace

void addInspectCommand(CommandLine& line) {
  auto options = std::make_shared<InspectOptions>();
  CLI::App& command = line.addCommand(
      "inspect", "show how a file is signed, and its verdict",
      {"[OPTION]... FILE",
       "Shows the offset and size of each signature section of the ELF file FILE and the "
       "certificates its .cachain carries; then verifies FILE as verify does and shows the "
       "verdict with every check, the signer (subject, issuer, serial, SHA-256 fingerprint, key "
       "type and size, validity, extended key usages, policies), the path to the trust anchor, "
       "the size of the signature, the time-stamp (time, whether it verified, the TSA, policy, "
       "serial and imprint digest) and the policy in force. With --json, all of it as one JSON "
       "object.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) { return runInspect(*options, out, err); });
  addPolicyOptions(command, options->policy.policy,
                   addVerifyPolicyOptions(command, options->policy));
  addFlag(command, "--json", options->json,
          "print one JSON object: the members of verify --json, then size, sections and "
          "cachain (docs/json.md)");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
