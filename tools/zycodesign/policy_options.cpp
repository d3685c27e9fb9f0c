/*
 * Turns command-line options into a verification policy. The signer flags are first written out as
 * TOML and then go through the library's policy parser, so flags and policy files obey the same
 * rules. While the text is built, the line that holds each flag's value is noted, which lets a
 * parser error about a line be reported against the flag the user typed. addPolicyOptions has to
 * register the options, and the command line has to be parsed, before policyFrom or
 * policyTextOfFlags reads them.
 */
#include "policy_options.hpp"

#include <algorithm>
#include <codesigning_verifier/revocation_evidence.hpp>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "command_line.hpp"
#include "commands.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

// A TOML basic string: JSON's escapes are TOML's (\" \\ \b \f \n \r \t
// \uXXXX), and JSON escapes nothing TOML does not know.
std::string tomlString(const std::string& text, const char* option) {
  try {
    // dump() without an error handler throws on bytes that are not UTF-8, which is reported as a
    // mistake in the option's value.
    return nlohmann::json(text).dump();
  } catch (const nlohmann::json::exception&) {
    throw UsageError{std::string(option) + " takes UTF-8 text"};
  }
}

// "O=Example Corp, C=US" as a TOML inline table; "\," is a comma of a
// value, "\\" a backslash.
std::string nameTable(const std::string& text, const char* option) {
  // Starts with one empty part so that parts.back() exists from the first character on. An empty
  // text thus yields one empty part, which is refused below.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // O=A\, B,C=US splits into "O=A, B" and "C=US". A backslash before another character, or at
    // the very end, stays in the value as it is.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == ',' || text[i + 1] == '\\')) {
      parts.back() += text[++i];
    } else if (text[i] == ',') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  std::string table;
  std::set<std::string> attributes;
  for (std::string& part : parts) {
    const std::size_t first = part.find_first_not_of(' ');
    const std::size_t equals = part.find('=');
    // Refuses a blank part (as after a trailing comma), a part without "=", one with nothing
    // before it and one with nothing after it. For " C=US" `first` is 1 and `equals` 2, so it
    // passes.
    if (first == std::string::npos || equals == std::string::npos || equals <= first ||
        equals + 1 == part.size()) {
      throw UsageError{std::string(option) +
                       " takes ATTRIBUTE=VALUE pairs separated by commas, for example "
                       "'O=Example Corp,C=US'"};
    }
    // The first "=" splits, so a value may hold more of them. Spaces are trimmed around the
    // attribute but kept in the value: "O = X" gives O and " X".
    std::string attribute = part.substr(first, equals - first);
    attribute.erase(attribute.find_last_not_of(' ') + 1);
    // Compared after trimming, so "O=A,O =B" is caught here with a message that names the
    // attribute, before the TOML parser meets a duplicate key.
    if (!attributes.insert(attribute).second) {
      throw UsageError{std::string(option) + " names the attribute " + attribute +
                       " twice; give each attribute once"};
    }
    table += (table.empty() ? "{ " : ", ") + tomlString(attribute, option) + " = " +
             tomlString(part.substr(equals + 1), option);
  }
  return table + " }";
}

// The policy text and, for each line that holds a flag's value, the flag.
struct FlagPolicy {
  std::string text;
  // Keyed by line number counted from 1, as policyFrom looks up error.line() in it.
  std::map<std::size_t, std::string> flags;

  // Each call must add exactly one line. Values come through tomlString, which escapes newlines,
  // so a value cannot shift the numbers of the lines after it.
  void line(const std::string& content, const char* flag = nullptr) {
    text += content + "\n";
    if (flag != nullptr) {
      // Counted after the newline was appended, so the first line gets number 1.
      flags[static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))] = flag;
    }
  }
};

FlagPolicy flagPolicy(const PolicyOptions& o) {
  // A time-stamp, usage, policy or revocation demand alone would not say who may sign, so one of
  // the four pinning flags must be there.
  if (!o.leaf && !o.root && !o.subject && !o.issuer) {
    throw UsageError{
        "the --require options, --crl, --ocsp-response and --check-revocation need a signer "
        "to pin: give "
        "--require-leaf, --require-root, --require-subject or --require-issuer"};
  }
  FlagPolicy policy;
  policy.line("[[signer]]");
  policy.line("name = \"command-line\"");
  // The table header is written when at least one of its keys follows; a policy that pins just the
  // root has no [signer.leaf].
  if (o.leaf || o.subject || o.issuer || o.extendedKeyUsage || o.certificatePolicy) {
    policy.line("[signer.leaf]");
    if (o.leaf) {
      policy.line("sha256 = [" + tomlString(*o.leaf, "--require-leaf") + "]", "--require-leaf");
    }
    if (o.subject) {
      policy.line("subject = " + nameTable(*o.subject, "--require-subject"), "--require-subject");
    }
    if (o.issuer) {
      policy.line("issuer = " + nameTable(*o.issuer, "--require-issuer"), "--require-issuer");
    }
    if (o.extendedKeyUsage) {
      policy.line("eku = [" + tomlString(*o.extendedKeyUsage, "--require-eku") + "]",
                  "--require-eku");
    }
    if (o.certificatePolicy) {
      policy.line("policies = [" + tomlString(*o.certificatePolicy, "--require-policy") + "]",
                  "--require-policy");
    }
  }
  if (o.root) {
    policy.line("[signer.root]");
    policy.line("sha256 = [" + tomlString(*o.root, "--require-root") + "]", "--require-root");
  }
  // The keys written from here to the end belong to this table, so another table header must not
  // come between them.
  policy.line("[requirements]");
  policy.line(std::string("timestamp = ") + (o.timestamp ? "\"required\"" : "\"optional\""));
  // --check-revocation asks the responders the certificates name and
  // downloads CRLs for the others; responses given alone settle a
  // certificate beside any CRL given; CRLs alone keep the CRL rule.
  if (o.checkRevocation) {
    // The first match wins: --crl with --ocsp-response gives "any", and adding --check-revocation
    // makes it "ocsp" while the files are still listed below.
    policy.line("revocation = \"ocsp\"");
  } else if (!o.ocspFiles.empty()) {
    policy.line("revocation = \"any\"");
  } else if (!o.crlFiles.empty()) {
    policy.line("revocation = \"crl\"");
  }
  if (!o.crlFiles.empty() || !o.ocspFiles.empty() || o.checkRevocation) {
    // Written as false when files alone were given, so the policy states that nothing is to be
    // fetched. Without a revocation option neither key appears.
    policy.line(std::string("download = ") + (o.checkRevocation ? "true" : "false"));
  }
  if (!o.ocspFiles.empty()) {
    policy.line("ocsp_files = [");
    for (const std::string& file : o.ocspFiles) {
      policy.line("  " + tomlString(file, "--ocsp-response") + ",", "--ocsp-response");
    }
    policy.line("]");
  }
  if (!o.crlFiles.empty()) {
    // One line per file, so that an error names the file's flag.
    policy.line("crl_files = [");
    for (const std::string& file : o.crlFiles) {
      policy.line("  " + tomlString(file, "--crl") + ",", "--crl");
    }
    policy.line("]");
  }
  return policy;
}

// An OCSP response file named by --ocsp-response, read whole; responses
// are a few KiB, and the certificate service takes at most 1 MiB.
std::vector<unsigned char> readOcspResponseFile(const std::string& file) {
  constexpr std::size_t kMaxResponseBytes = 1 << 20;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw SetupError{"--ocsp-response: cannot read " + file};
  }
  std::vector<unsigned char> bytes;
  char buffer[4096];
  // The last read usually comes up short and fails, yet gcount() still holds its bytes. A file of
  // 5000 bytes gives 4096, then 904 with the stream failed, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    // Checked after each block, so a huge file is given up at most one buffer past the limit;
    // exactly 1 MiB is still accepted.
    if (bytes.size() > kMaxResponseBytes) {
      throw SetupError{"--ocsp-response: " + file + " is larger than 1 MiB"};
    }
  }
  // The loop ends in the same way at the end of the file and on a read error; bad() singles out
  // the error, so a truncated response is not used.
  if (in.bad()) {
    throw SetupError{"--ocsp-response: cannot read " + file};
  }
  return bytes;
}

}  // namespace

// True does not mean that a signer is pinned: --require-timestamp alone counts here, and
// flagPolicy then refuses it.
bool PolicyOptions::anySignerFlag() const {
  return leaf || root || subject || issuer || extendedKeyUsage || certificatePolicy || timestamp ||
         !crlFiles.empty() || !ocspFiles.empty() || checkRevocation;
}

void addPolicyOptions(CLI::App& command, PolicyOptions& options,
                      const std::vector<CLI::Option*>& excluded) {
  CLI::Option& file = addOption(
      command, "--policy", options.file, "FILE",
      "verify under the verification policy in FILE (docs/policy.md): who may sign, the trust "
      "anchors, and the time-stamp, key size and revocation requirements");
  // Collected so that the loop below can make each of them exclude --policy. For --crl, one value
  // per use keeps an operand that follows from being taken as a second file, while TakeAll gathers
  // the values of repeated uses.
  std::vector<CLI::Option*> flags = {
      &addOption(command, "--require-leaf", options.leaf, "SHA256",
                 "accept only the signer certificate with this SHA-256 fingerprint"),
      &addOption(command, "--require-root", options.root, "SHA256",
                 "accept only a path to the root with this SHA-256 fingerprint"),
      &addOption(command, "--require-subject", options.subject, "ATTR=VALUE,...",
                 "accept only a signer whose subject has these attributes, for example "
                 "'O=Example Corp,C=US'"),
      &addOption(command, "--require-issuer", options.issuer, "ATTR=VALUE,...",
                 "accept only a signer whose issuer has these attributes"),
      &addOption(command, "--require-eku", options.extendedKeyUsage, "USAGE",
                 "accept only a signer whose extended key usage lists USAGE (codeSigning, "
                 "timeStamping, anyExtendedKeyUsage or a dotted OID)"),
      &addOption(command, "--require-policy", options.certificatePolicy, "OID",
                 "accept only a signer certificate with this certificate policy"),
      &addFlag(command, "--require-timestamp", options.timestamp,
               "accept only files with a verified time-stamp"),
      command
          .add_option("--crl", options.crlFiles,
                      "check revocation against the CRL in FILE (PEM or DER); repeatable")
          ->type_name("FILE")
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll),
      &addFlag(command, "--check-revocation", options.checkRevocation,
               "check revocation: OCSP where a certificate of the path names a responder, "
               "downloaded CRLs elsewhere; a signer revoked after the verified time-stamp "
               "still counts"),
  };
  // Responses obtained elsewhere combine with a policy file too.
  CLI::Option* responses =
      command
          .add_option("--ocsp-response", options.ocspFiles,
                      "check revocation with the DER OCSP response in FILE (with --policy: beside "
                      "the policy's own); repeatable")
          ->type_name("FILE")
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // --ocsp-response is not among `flags`, as it may stand beside --policy, so its exclusions are
  // set separately.
  for (CLI::Option* other : excluded) {
    responses->excludes(other);
  }
  for (CLI::Option* flag : flags) {
    file.excludes(flag);
    for (CLI::Option* other : excluded) {
      flag->excludes(other);
    }
  }
  for (CLI::Option* other : excluded) {
    file.excludes(other);
  }
}

// Throws UsageError, as flagPolicy does, when no signer is pinned; the text is not parsed here.
std::string policyTextOfFlags(const PolicyOptions& options) { return flagPolicy(options).text; }

// Returns nothing when neither --policy nor a signer flag was given. Trouble with a policy file or
// a revocation file is a SetupError; other flag values that the parser refuses are a UsageError.
std::optional<cv::VerificationPolicy> policyFrom(const PolicyOptions& options) {
  if (options.file) {
    std::optional<cv::VerificationPolicy> policy;
    try {
      policy = cv::VerificationPolicy::fromFile(fl::filesystem::path(*options.file));
    } catch (const cv::PolicyError& error) {
      throw SetupError{std::string("cannot use the policy: ") + error.what()};
    } catch (const std::exception& error) {
      throw SetupError{"cannot use the policy " + *options.file + ": " + error.what()};
    }
    for (const std::string& file : options.ocspFiles) {
      try {
        // Added one file at a time, so that an error can name the file it came from.
        policy = cv::withOcspResponses(*policy, {readOcspResponseFile(file)});
      } catch (const cv::PolicyError& error) {
        throw SetupError{"--ocsp-response " + file + ": " + error.what()};
      }
    }
    return policy;
  }
  if (!options.anySignerFlag()) {
    return std::nullopt;
  }
  const FlagPolicy policy = flagPolicy(options);
  try {
    return cv::VerificationPolicy::fromText(policy.text);
  } catch (const cv::PolicyError& error) {
    const auto flag = policy.flags.find(error.line());
    std::string message = error.what();
    const std::string prefix = "line " + std::to_string(error.line()) + ": ";
    // The user did not write this text, so its line number would mean nothing to them; the prefix
    // is cut when the message starts with it.
    if (message.rfind(prefix, 0) == 0) {
      message.erase(0, prefix.size());
    }
    // The error is in a line that carries no flag's value, so the message stands alone.
    if (flag == policy.flags.end()) {
      throw UsageError{message};
    }
    // A CRL file that cannot be used is a set-up error, as a trust store's is.
    if (flag->second == "--crl" || flag->second == "--ocsp-response") {
      throw SetupError{flag->second + ": " + message};
    }
    throw UsageError{flag->second + ": " + message};
  }
}

}  // namespace zy::codesign
