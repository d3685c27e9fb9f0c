// zycodesign exec: verifies a program and replaces itself with exactly the
// bytes verified, with the exit statuses of env, timeout and nice.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <codesigning_verifier/verified_file.hpp>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "option_warnings.hpp"
#include "policy_warnings.hpp"
#include "verdict_log.hpp"
#include "verify_report.hpp"
#include "verify_setup.hpp"

extern char** environ;

namespace zy::codesign {

namespace {

namespace cv = foundation::codesigning_verifier;

// The statuses of a program that runs another: the other's own once it
// runs; before that 126 when it is not properly codesigned or cannot be
// run, 127 when it does not exist, 125 for zycodesign's own usage and
// set-up errors.
constexpr int kExitCannotRun = 126;
constexpr int kExitMissing = 127;
constexpr int kExitOwnError = 125;

struct ExecOptions {
  VerifyPolicyOptions policy;
  bool inPlace = false;
  std::optional<std::string> maxSnapshot;
  std::vector<std::string> operands;  // FILE, then its arguments
};

// SIZE of --max-snapshot: a number of bytes, or of KiB, MiB or GiB with
// the suffix K, M or G.
std::uint64_t snapshotLimit(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
    ++digits;
  }
  const std::string suffix = text.substr(digits);
  const int shift = suffix.empty()  ? 0
                    : suffix == "K" ? 10
                    : suffix == "M" ? 20
                    : suffix == "G" ? 30
                                    : -1;
  const auto bad = [&text] {
    return UsageError{"--max-snapshot takes a size such as 64M or 2G (bytes, or K, M, G), not '" +
                      text + "'"};
  };
  if (digits == 0 || digits > 15 || shift < 0) {
    throw bad();
  }
  const std::uint64_t value = std::stoull(text.substr(0, digits));
  if (value == 0 || value > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
    throw bad();
  }
  return value << shift;
}

bool missing(const std::string& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

cv::VerifiedFile openVerified(const std::string& file, const VerifySetup& setup,
                              const cv::VerifiedFileOptions& options) {
  const fl::filesystem::path path(file);  // throws for a name that is not UTF-8
  if (setup.policy) {
    return cv::VerifiedFile::open(path, *setup.policy, setup.trustStore, options);
  }
  if (setup.pinning) {
    return cv::VerifiedFile::open(path, *setup.pinning, setup.trustStore, options);
  }
  return cv::VerifiedFile::open(path, *setup.fingerprints, setup.trustStore, options);
}

int runExec(const ExecOptions& options, std::ostream& err) {
  if (options.operands.empty()) {
    throw UsageError{"exec needs a FILE to run"};
  }
  const std::string& file = options.operands.front();
  cv::VerifiedFileOptions open;
  open.mode = options.inPlace ? cv::VerifiedFileMode::InPlace : cv::VerifiedFileMode::Snapshot;
  if (options.maxSnapshot) {
    open.maxSnapshotSize = snapshotLimit(*options.maxSnapshot);
  }
  const VerifySetup setup = verifySetupFrom(options.policy);
  if (options.inPlace && options.maxSnapshot) {
    err << "zycodesign exec: "
        << voidOptionWarning("--max-snapshot", "with --in-place, which takes no snapshot") << "\n";
  }
  // As a path would: the caller must be allowed to execute the file, though
  // a snapshot could run without. A file that is not there is left to the
  // verification, which says so in its own lines.
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) {
    const int error = errno;
    if (!missing(file)) {
      err << "zycodesign exec: " << file << ": " << std::strerror(error) << "\n";
      return kExitCannotRun;
    }
  }

  FileVerdict verdict;
  verdict.file = file;
  verdict.report.emplace();
  open.failureReport = &*verdict.report;
  std::optional<cv::VerifiedFile> held;
  try {
    held.emplace(openVerified(file, setup, open));
  } catch (const cv::VerifiedFileError& refused) {
    err << "zycodesign exec: " << file << ": " << refused.what() << "\n";
    return kExitCannotRun;
  } catch (const cv::CodesigningException&) {
    // The lines verify prints, on stderr: stdout is the program's.
    nameTheFile(verdict);
    logVerdict("exec", verdict);
    err << textLines(verdict, false) << std::flush;
    return missing(file) ? kExitMissing : kExitCannotRun;
  } catch (const std::exception& failure) {
    verdict.report.reset();
    verdict.failure = failure.what();
    err << textLines(verdict, false) << std::flush;
    return missing(file) ? kExitMissing : kExitCannotRun;
  }
  for (const std::string& warning : policyWarnings(held->report().policy)) {
    err << "zycodesign exec: " << warning << "\n";
  }
  for (const std::string& warning : trustStoreWarnings(options.policy, held->report().policy)) {
    err << "zycodesign exec: " << warning << "\n";
  }
  err << std::flush;
  std::vector<char*> argv;
  for (const std::string& argument : options.operands) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  try {
    held->exec(argv.data(), environ);
  } catch (const cv::VerifiedFileError& failure) {
    err << "zycodesign exec: " << file << ": " << failure.what() << "\n";
  }
  return kExitCannotRun;
}

}  // namespace

void addExecCommand(CommandLine& line) {
  auto options = std::make_shared<ExecOptions>();
  CLI::App& command = line.addCommand(
      "exec", "verify a program and run exactly the bytes verified",
      {"[OPTION]... [--] FILE [ARG]...",
       "Verifies the signed ELF FILE with the options of verify and, when it is properly "
       "codesigned, replaces zycodesign with exactly the bytes verified, passing the ARGs and "
       "the environment (the program's argv[0] is FILE as given). Everything after FILE goes "
       "to the program as it stands; a '--' before FILE ends zycodesign's options. By "
       "default the file is copied into a sealed memory snapshot by the same read that "
       "verifies it, so nothing done to FILE afterwards changes what runs; --in-place runs "
       "the verified file itself, which only a file that nobody but root and the caller can "
       "change may be. FILE must be executable by the caller. When FILE is not properly "
       "codesigned, the lines verify prints go to stderr and nothing runs.",
       "Exit status: the program's own once it runs; 126 when FILE is not properly codesigned "
       "or cannot be run, 127 when it does not exist, 125 for wrong usage or a set-up error "
       "of zycodesign (a trust store that cannot be read, a policy that is not valid)."},
      [options](std::ostream&, std::ostream& err) { return runExec(*options, err); });
  addPolicyOptions(command, options->policy.policy,
                   addVerifyPolicyOptions(command, options->policy));
  addFlag(command, "--in-place", options->inPlace,
          "run the verified file itself instead of a snapshot; refused unless the file and "
          "every folder above it are owned by root or the caller and not writable by group or "
          "others");
  addOption(command, "--max-snapshot", options->maxSnapshot, "SIZE",
            "refuse a file larger than SIZE bytes (suffix K, M or G) for a snapshot, which "
            "costs its size in memory (default: 512M)");
  line.addPassThroughOperands(command, "FILE", options->operands);
  line.setExitStatuses(command, kExitOwnError, kExitOwnError);
}

}  // namespace zy::codesign
