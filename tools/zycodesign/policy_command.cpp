// zycodesign policy: check a verification policy, and write one that
// accepts the signer of a signed file.
#include <algorithm>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/policy.hpp>
#include <codesigning_verifier/report.hpp>
#include <exception>
#include <foundation/bytes/byte_reader.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "elf/elf_section_table.hpp"
#include "file_for_verification.hpp"
#include "mapped_file.hpp"
#include "report_text.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;
namespace certificates = foundation::certificates;
namespace elf = foundation::codesigning_verifier::elf;

namespace {

struct CheckOptions {
  std::vector<std::string> files;
};

// Parsing is the whole check: fromFile throws PolicyError for a policy it refuses, which becomes a
// message and kExitFailure. Other exceptions pass through to the caller, as does the UsageError
// for a wrong number of files.
int runCheck(const CheckOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.size() != 1) {
    throw UsageError{"policy check needs exactly one file"};
  }
  const std::string& file = options.files.front();
  try {
    const cv::VerificationPolicy policy =
        cv::VerificationPolicy::fromFile(fl::filesystem::path(file));
    out << printable(file) << ": a valid policy\n"
        << "digest: " << policy.digest() << "\n"
        << policy.summary();
    return kExitOk;
  } catch (const cv::PolicyError& error) {
    err << "zycodesign policy check: " << printable(error.what()) << "\n";
    return kExitFailure;
  }
}

struct FromOptions {
  std::optional<std::string> trustStore;
  std::vector<std::string> files;
};

// A TOML basic string (JSON's escapes are TOML's).
std::string tomlString(const std::string& text) {
  // The -1 keeps the result on one line. Bytes that are not UTF-8 become U+FFFD instead of making
  // dump throw, so an odd name in a certificate does not stop the output.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The leaf certificate the file carries in ".certificate".
certificates::X509Certificate carriedLeaf(const std::string& path) {
  // The reader, the section table's input and the found bytes are views of this mapping, so it has
  // to outlive them. The certificate is built from a string copied out of it before it goes.
  const MappedFile mapped(path);
  const foundation::bytes::ByteReader file = mapped.bytes();
  const elf::ElfSectionTable table = elf::ElfSectionTable::parse(file);
  const std::optional<elf::SectionRange> range = table.find(".certificate");
  const auto bytes = range ? file.subspan(range->offset, range->size) : std::nullopt;
  // Covers two cases at once: no such section, and a section whose range subspan could not give.
  if (!bytes) {
    throw std::runtime_error("the file carries no signer certificate");
  }
  return certificates::X509Certificate(std::string(bytes->asStringView()));
}

// Turns three well-known OIDs into the names that policies use for them; another OID comes back
// unchanged in dotted form, which the eku key takes as well.
std::string usageName(const std::string& oid) {
  if (oid == "1.3.6.1.5.5.7.3.3") {
    return "codeSigning";
  }
  if (oid == "1.3.6.1.5.5.7.3.8") {
    return "timeStamping";
  }
  if (oid == "2.5.29.37.0") {
    return "anyExtendedKeyUsage";
  }
  return oid;
}

std::string list(const std::vector<std::string>& values) {
  std::string text = "[";
  for (const std::string& value : values) {
    // A size of 1 means that just the opening bracket is there, so the first value gets no comma:
    // a and b give ["a", "b"], and no values give [].
    text += (text.size() == 1 ? "" : ", ") + tomlString(value);
  }
  return text + "]";
}

// Verifies the file first, then reads its leaf certificate again for the subject's attributes, and
// writes the policy from both. The text goes to `out` in one piece at the end, so a failure on the
// way leaves `out` empty.
int runFrom(const FromOptions& options, std::ostream& out, std::ostream& err) {
  if (options.files.size() != 1) {
    throw UsageError{"policy from needs exactly one file"};
  }
  const std::string& file = options.files.front();
  certificates::TrustStore store;
  try {
    // Without the option `store` stays default-constructed and is passed on like that.
    if (options.trustStore) {
      store = trustStoreFromPemFile(*options.trustStore);
    }
  } catch (const std::exception& failure) {
    throw SetupError{std::string("cannot use the trust store: ") + failure.what()};
  }
  // Verified with nothing pinned: the policy is for a signer whose file
  // verifies in every other respect, with its accepted path.
  const FileForVerification opened(file);
  const cv::VerificationReport report = cv::reportCodesignedBinary(
      opened.fd(), cv::createPinningVerifier(cv::PinningID::SkipPinning), store);
  // The code below dereferences report.signer and takes report.path.back(), so a missing signer or
  // an empty path has to end here even if the file counts as properly signed.
  if (!report.isProperlyCodesigned() || !report.signer || report.path.empty()) {
    err << "zycodesign policy from: " << printable(file)
        << " does not verify, so it names no signer to accept:\n";
    for (const cv::CheckResult& check : report.checks) {
      if (check.outcome == cv::CheckOutcome::Failed) {
        err << checkLine(check);
      }
    }
    return kExitFailure;
  }
  const certificates::X509Certificate leaf = carriedLeaf(file);
  // The report was made from the descriptor opened above, while carriedLeaf opened the path anew.
  // If the file was replaced in between, the subject would come from a certificate that was not
  // verified; equal fingerprints tie the two reads together.
  if (leaf.getSHA256Fingerprint() != report.signer->sha256) {
    err << "zycodesign policy from: " << printable(file) << " changed while it was read\n";
    return kExitFailure;
  }
  const std::unordered_map<std::string, std::string> attributes = leaf.getSubjectNameAsRDNs();
  // An ordered map makes the output repeatable: the attributes come out sorted by type, C before
  // O, whatever order the unordered map holds them in.
  const std::map<std::string, std::string> subject(attributes.begin(), attributes.end());
  // The file name stands in a TOML comment, where a raw newline would end the comment and make
  // policy text of the rest.
  std::string text = "# Accepts the signer of " + printable(file) +
                     ": its subject, extended key usage and policies, under its root.\n"
                     "# Review it (zycodesign policy check) before it is used.\n"
                     "[[signer]]\n"
                     "[signer.leaf]\n";
  // With no attributes the key is left out, since the loop would leave `table` without its opening
  // brace. C=US and O=Example give { "C" = "US", "O" = "Example" }.
  if (!subject.empty()) {
    std::string table;
    for (const auto& [type, value] : subject) {
      table += (table.empty() ? "{ " : ", ") + tomlString(type) + " = " + tomlString(value);
    }
    text += "subject = " + table + " }\n";
  }
  std::vector<std::string> usages;
  for (const std::string& oid : report.signer->extendedKeyUsages) {
    usages.push_back(usageName(oid));
  }
  if (!usages.empty()) {
    text += "eku = " + list(usages) + "\n";
  }
  if (!report.signer->policies.empty()) {
    text += "policies = " + list(report.signer->policies) + "\n";
  }
  // The last certificate of the accepted path is taken as the root. Its subject is a comment for
  // the reader; the fingerprint is what the policy pins.
  text +=
      "[signer.root]\n"
      "# " +
      printable(report.path.back().subject) +
      "\n"
      "sha256 = [" +
      tomlString(report.path.back().sha256) + "]\n";
  // What it prints is a policy this tool takes.
  cv::VerificationPolicy::fromText(text);
  // Reached when fromText took the text; if it throws, nothing has been printed.
  out << text;
  return kExitOk;
}

}  // namespace

void addPolicyCommand(CommandLine& line) {
  CLI::App& group = line.addCommand(
      "policy", "check a verification policy, or write one for a signed file",
      {"<command> [ARG]...",
       "Verification policies (docs/policy.md) say who may sign, under which trust anchors, "
       "and with which time-stamp, key size and revocation requirements; verify --policy "
       "verifies under one.",
       "'zycodesign policy COMMAND --help' lists the options of a command."},
      {});

  // The parser fills these options after this function has returned, and the handler reads them
  // later still. The handler's copy of the shared pointer keeps them alive, so capturing a plain
  // reference to a local would dangle.
  auto check = std::make_shared<CheckOptions>();
  CLI::App& checkCommand = line.addCommand(
      "check", "check a policy file and print its digest",
      {"[--] FILE",
       "Reads the policy FILE as verify --policy does, with the files it names, and prints its "
       "digest (the SHA-256 of its canonical form, which reports carry) and what it accepts and "
       "requires, in plain words.",
       kExitStatusText},
      [check](std::ostream& out, std::ostream& err) { return runCheck(*check, out, err); }, &group);
  line.addOperands(checkCommand, "FILE", check->files);

  auto from = std::make_shared<FromOptions>();
  CLI::App& fromCommand = line.addCommand(
      "from", "print a policy that accepts a signed file's signer",
      {"[OPTION]... [--] SIGNED-FILE",
       "Verifies SIGNED-FILE with nothing pinned and prints a policy with one signer: the "
       "leaf's subject, extended key usages and policies, and the SHA-256 fingerprint of the "
       "root its path reached. A starting point to review and commit; a file that does not "
       "verify gives none.",
       kExitStatusText},
      [from](std::ostream& out, std::ostream& err) { return runFrom(*from, out, err); }, &group);
  addOption(fromCommand, "--trust-store", from->trustStore, "PEM",
            "verify against the roots in PEM instead of the built-in binary roots and the "
            "system certificates");
  line.addOperands(fromCommand, "SIGNED-FILE", from->files);
}

}  // namespace zy::codesign
