// zycodesign's command line as its users meet it: --help of every command,
// --version, and the one-line complaints about wrong usage.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace {

using zy::testing::runTool;
using zy::testing::ToolResult;

// The options an option table of --help lists: the first word of each
// line that starts with "  -", and a second name after ", ".
std::set<std::string> listedOptions(const std::string& help) {
  // A set, so neither the order of the options nor a repeated entry shows in the comparison.
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the start of the line. The dash must
    // be the third character, so description lines indented further are passed over.
    if (line.rfind("  -", 0) != 0) {
      continue;
    }
    std::istringstream words(line);
    // For a line that begins with "-o, --output OUT", the word "-o," loses its comma and the loop
    // goes on; "--output" has no comma, so it is stored and ends the line. Dashes later in the
    // description are therefore never taken for options. Extraction yields no empty word, so
    // front() and back() have a character to read.
    for (std::string word; words >> word && word.front() == '-';) {
      if (word.back() == ',') {
        word.pop_back();
        options.insert(word);
        continue;
      }
      options.insert(word);
      break;
    }
  }
  return options;
}

// Each way of asking for help must give the same usage line and the same options, with status 0
// and nothing on stderr. The option sets are compared whole: an option added to the tool or
// dropped from it fails here until its row is changed too.
TEST(ZycodesignCommandLine, EveryCommandHasItsOwnHelp) {
  struct Case {
    // Empty for the program's own help, which is asked for without a command name.
    std::string command;
    std::string usage;  // the first line
    std::set<std::string> options;
  };
  const Case cases[] = {
      {"", "Usage: zycodesign [--log] <command> [ARG]...", {"--log", "-h", "--help", "--version"}},
      {"sign",
       "Usage: zycodesign sign --key KEY --cert LEAF [OPTION]... -o OUT IN",
       {"--key", "--cert", "--chain", "--trust-store", "--key-pass-file", "--key-pass-env",
        "--pkcs11-module", "--timestamp-url", "--timestamp-response", "--timestamp-reserve",
        "--timestamp-timeout", "--timestamp-ca", "--timestamp-optional", "--embed-revocation",
        "--revocation-evidence", "-o", "--output", "-h", "--help"}},
      {"prepare",
       "Usage: zycodesign prepare --cert LEAF [OPTION]... -o PREPARED IN",
       {"--cert", "--chain", "--trust-store", "--timestamp-reserve", "--timestamp-query",
        "--no-timestamp", "--digest-out", "--embed-revocation", "--revocation-evidence",
        "--timestamp-chain", "-o", "--output", "-h", "--help"}},
      {"attach",
       "Usage: zycodesign attach PREPARED [--timestamp-response TSR | --no-timestamp] "
       "(--digest-out DIGEST | --signature SIG -o OUT)",
       {"--timestamp-response", "--no-timestamp", "--digest-out", "--signature", "--trust-store",
        "-o", "--output", "-h", "--help"}},
      {"verify",
       "Usage: zycodesign verify [OPTION]... [--] FILE...",
       {"--fingerprints",
        "--pinning",
        "--trust-store",
        "--policy",
        "--require-leaf",
        "--require-root",
        "--require-subject",
        "--require-issuer",
        "--require-eku",
        "--require-policy",
        "--require-timestamp",
        "--crl",
        "--ocsp-response",
        "--check-revocation",
        "--json",
        "-v",
        "--verbose",
        "--jobs",
        "-r",
        "--recursive",
        "--all-files",
        "--files-from",
        "-0",
        "--null",
        "--summary",
        "--progress",
        "-h",
        "--help"}},
      {"inspect",
       "Usage: zycodesign inspect [OPTION]... FILE",
       {"--fingerprints", "--pinning", "--trust-store", "--policy", "--require-leaf",
        "--require-root", "--require-subject", "--require-issuer", "--require-eku",
        "--require-policy", "--require-timestamp", "--crl", "--ocsp-response", "--check-revocation",
        "--json", "-h", "--help"}},
      {"explain", "Usage: zycodesign explain CODE|REASON | --list", {"--list", "-h", "--help"}},
      {"policy", "Usage: zycodesign policy <command> [ARG]...", {"-h", "--help"}},
  };
  for (const Case& c : cases) {
    // For sign this becomes "sign --help", "sign -h" and "help sign", plus "--log sign --help"
    // below. The program itself gets only the three forms as written here.
    std::vector<std::vector<std::string>> asked = {{"--help"}, {"-h"}, {"help"}};
    if (!c.command.empty()) {
      for (auto& args : asked) {
        // The command goes after the word help but before an option, hence position 1 or 0.
        args.insert(args.begin() + (args.front() == "help" ? 1 : 0), c.command);
      }
      asked.push_back({"--log", c.command, "--help"});
    }
    for (const auto& args : asked) {
      const ToolResult help = runTool(args);
      const std::string what = "zycodesign " + ::testing::PrintToString(args);
      EXPECT_EQ(help.exitCode, 0) << what;
      EXPECT_EQ(help.err, "") << what;
      // If the output has no line break, find gives npos and the whole text is compared.
      EXPECT_EQ(help.out.substr(0, help.out.find('\n')), c.usage) << what;
      EXPECT_EQ(listedOptions(help.out), c.options) << what << "\n" << help.out;
    }
  }
  // The program's help lists the commands.
  const std::string help = runTool({"--help"}).out;
  // This also fixes sign as the first command listed; the others may stand in any order. The space
  // after each name keeps a longer name from matching.
  EXPECT_NE(help.find("\nCommands:\n  sign "), std::string::npos) << help;
  EXPECT_NE(help.find("\n  verify "), std::string::npos) << help;
  EXPECT_NE(help.find("\n  inspect "), std::string::npos) << help;
  EXPECT_NE(help.find("\n  explain "), std::string::npos) << help;
}

// OpenSSL_version asks the library loaded at run time, not the headers the test was compiled with,
// so the expected text follows the installed library. The comparison covers the whole output: two
// lines and nothing more.
TEST(ZycodesignCommandLine, VersionNamesTheProjectAndTheOpenSslInUse) {
  const ToolResult version = runTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.err, "");
  // The tool and this test load the same libcrypto.
  EXPECT_EQ(version.out, std::string("zycodesign (codesigning_verifier) ") + ZY_PROJECT_VERSION +
                             "\n" + OpenSSL_version(OPENSSL_VERSION) + "\n");
}

// Wrong usage ends with status 2, an empty stdout and exactly two lines on stderr. For "verify
// --jobs" these are "zycodesign verify: option '--jobs' needs a value" and "Try 'zycodesign verify
// --help' for more information."
TEST(ZycodesignCommandLine, WrongUsageIsOneLineAndAPointerToHelp) {
  struct Case {
    std::vector<std::string> args;
    // Just the program until a known command has been read, then the program with that command.
    // The pointer to --help uses the same name.
    const char* command;  // as the complaint names it
    const char* problem;
  };
  // Some rows fix finer points of the parsing. --log belongs to the program, so after verify it is
  // unknown. "--jobs 2" and "--jobs=3" count as the same option given twice. -o is reported under
  // its long name, --output. The -5 after --timestamp-reserve is taken as its value and fails the
  // range check, not as an unknown option. Names such as k, c and in need not exist, as the
  // complaint is about usage and not about a file.
  const Case cases[] = {
      {{}, "zycodesign", "missing command"},
      {{"--log"}, "zycodesign", "missing command"},
      {{"frobnicate"}, "zycodesign", "unknown command 'frobnicate'"},
      {{"frobnicate", "--help"}, "zycodesign", "unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, "zycodesign", "unknown command 'frobnicate'"},
      {{"--frobnicate", "verify", "f"}, "zycodesign", "unknown option '--frobnicate'"},
      {{"verify", "--frobnicate", "f"}, "zycodesign verify", "unknown option '--frobnicate'"},
      {{"verify", "-x", "f"}, "zycodesign verify", "unknown option '-x'"},
      {{"verify", "--log", "f"}, "zycodesign verify", "unknown option '--log'"},
      {{"verify", "--jobs"}, "zycodesign verify", "option '--jobs' needs a value"},
      {{"verify", "f", "--trust-store"},
       "zycodesign verify",
       "option '--trust-store' needs a value"},
      {{"verify", "--jobs", "2", "--jobs=3", "f"},
       "zycodesign verify",
       "option '--jobs' given twice"},
      {{"verify", "--json", "--json", "f"}, "zycodesign verify", "option '--json' given twice"},
      {{"verify", "--json=yes", "f"}, "zycodesign verify", "option '--json' takes no value"},
      {{"verify", "--pinning", "skip", "--fingerprints", "default", "f"},
       "zycodesign verify",
       "--fingerprints and --pinning exclude each other"},
      {{"verify", "--pinning", "sometimes", "f"},
       "zycodesign verify",
       "--pinning takes skip, fingerprint or attribute, not 'sometimes'"},
      {{"verify", "--jobs", "0", "f"}, "zycodesign verify", "--jobs needs a number from 1 to 64"},
      {{"verify"}, "zycodesign verify", "verify needs at least one file"},
      {{"inspect", "a", "b"}, "zycodesign inspect", "inspect needs exactly one file"},
      {{"inspect", "--", "a", "b"}, "zycodesign inspect", "inspect needs exactly one file"},
      {{"explain"}, "zycodesign explain", "explain needs one error code or reason id"},
      {{"explain", "9", "21"}, "zycodesign explain", "explain needs one error code or reason id"},
      {{"explain", "Error 9"},
       "zycodesign explain",
       "no entry for 'Error 9'; give an error code (9, -1) or a reason id (chain.untrusted-root)"},
      {{"sign", "-o"}, "zycodesign sign", "option '--output' needs a value"},
      {{"sign", "--key", "k", "--cert", "c", "in"},
       "zycodesign sign",
       "sign needs --key, --cert, -o OUT and one input file"},
      {{"sign", "--timestamp-url", "u", "--timestamp-response", "r", "--key", "k", "--cert", "c",
        "-o", "out", "in"},
       "zycodesign sign",
       "--timestamp-url and --timestamp-response exclude each other"},
      {{"sign", "--key", "k", "--cert", "c", "--timestamp-reserve", "-5", "-o", "x", "in"},
       "zycodesign sign",
       "--timestamp-reserve needs a number from 1 to 1048576"},
  };
  for (const Case& c : cases) {
    const ToolResult result = runTool(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    // Checked together with stderr below, because verify also ends with 2 when a file cannot be
    // read.
    EXPECT_EQ(result.exitCode, 2) << what;
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(result.err, std::string(c.command) + ": " + c.problem + "\nTry '" + c.command +
                              " --help' for more information.\n")
        << what;
  }
}

// The three names must not exist in the working directory, since the expected text is that of
// missing files. Were --json still read as an option, the report would not be this plain text with
// an entry of its own for --json.
TEST(ZycodesignCommandLine, OperandsAfterTheEndOfOptions) {
  // Everything after "--" is a file, also after files named before it (a
  // case CLI11 alone would hand to the program instead of the command).
  const ToolResult result = runTool({"verify", "missing-a", "--", "--json", "-b"});
  // Wrong usage gives 2 as well, so this status alone would not show that -b was taken as a file;
  // the report below does.
  EXPECT_EQ(result.exitCode, 2) << result.err;
  // One entry per file in the order given, the name before "--" first. A file that cannot be
  // opened does not stop the ones after it.
  EXPECT_EQ(result.out,
            "missing-a: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
            "  file: failed (file.not-found): cannot open missing-a: No such file or directory\n"
            "--json: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
            "  file: failed (file.not-found): cannot open --json: No such file or directory\n"
            "-b: NOT properly codesigned (Invalid Binary: 14: the file cannot be read)\n"
            "  file: failed (file.not-found): cannot open -b: No such file or directory\n");
}

}  // namespace
