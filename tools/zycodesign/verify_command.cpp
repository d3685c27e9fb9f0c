#include <sched.h>

#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <codesigning_verifier/pinning.hpp>
#include <codesigning_verifier/verify.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "file_identity.hpp"
#include "option_values.hpp"
#include "ordered_pool.hpp"
#include "signed_file_summary.hpp"
#include "trust_store_file.hpp"
#include "verify_report.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;
namespace certificates = foundation::certificates;

namespace {

// Files verified at once unless --jobs says otherwise: one per core, at most
// this many, since each verification holds one file's pages and a hash
// state and more threads only contend for the disk.
constexpr std::size_t kDefaultJobLimit = 8;
// The largest --jobs accepted.
constexpr unsigned long long kMaxJobs = 64;

// The cores this process may run on (its affinity mask, like nproc).
std::size_t availableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cores));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

cv::PinningID pinningProfile(const std::string& name) {
  if (name == "skip") {
    return cv::PinningID::SkipPinning;
  }
  if (name == "fingerprint") {
    return cv::PinningID::FingerprintPinning;
  }
  if (name == "attribute") {
    return cv::PinningID::AttributePinning;
  }
  throw UsageError{"--pinning takes skip, fingerprint or attribute, not '" + name + "'"};
}

struct VerifyOptions {
  std::optional<std::string> fingerprints;
  std::optional<std::string> pinning;
  std::optional<std::string> trustStore;
  std::optional<std::string> jobs;
  bool json = false;
  std::vector<std::string> files;
};

// Everything every file is verified against, made once before the threads
// start and only read by them.
struct VerifySetup {
  std::optional<cv::PinningVerifier> pinning;        // --pinning
  std::optional<cv::FingerprintStore> fingerprints;  // otherwise
  certificates::TrustStore trustStore;               // empty: the library's defaults
  bool json = false;
  // The store the verifier checks time-stamps against, for the summary.
  std::optional<certificates::TrustStore> timestampTrust;
};

struct FileResult {
  VerifyOutcome outcome;
  bool changedMeanwhile = false;  // the summary was dropped
};

FileResult verifyFile(const std::string& file, const VerifySetup& setup) {
  FileResult result;
  VerifyOutcome& outcome = result.outcome;
  outcome.file = file;
  const std::optional<FileIdentity> before = setup.json ? identityOf(file) : std::nullopt;
  try {
    const fl::filesystem::path path(file);  // throws for a name that is not UTF-8
    const cv::CodesigningVerificationStatus status =
        setup.pinning ? cv::verifyCodesignedBinary(path, *setup.pinning, setup.trustStore)
                      : cv::verifyCodesignedBinary(path, *setup.fingerprints, setup.trustStore);
    outcome.properlyCodesigned = status.isProperlyCodesigned();
    outcome.code = status.getErrorCode().value();
    if (!outcome.properlyCodesigned) {
      outcome.message = status.getErrorMessage();
    }
  } catch (const cv::CodesigningException& failure) {
    outcome.code = failure.getErrorCode().value();
    outcome.message = failure.what();
  } catch (const std::exception& failure) {
    outcome.message = failure.what();
  } catch (...) {
    outcome.message = "verification failed with an unknown exception";
  }
  if (setup.json) {
    // The summary is a second read of the file. It is reported only when
    // the path named the same, unwritten file before verification began,
    // so that the signer shown is the one that was verified.
    SignedFileSummary summary = summarizeSignedFile(file, *setup.timestampTrust);
    if (summary.identity && (!before || *before != *summary.identity)) {
      result.changedMeanwhile = true;
    } else {
      outcome.summary = std::move(summary);
    }
  }
  return result;
}

VerifySetup setupFrom(const VerifyOptions& options) {
  std::optional<cv::PinningID> profile;
  if (options.pinning) {
    profile = pinningProfile(*options.pinning);
  }
  VerifySetup setup;
  setup.json = options.json;
  if (options.trustStore) {
    setup.trustStore = trustStoreFromPemFile(*options.trustStore);
  }
  if (profile) {
    setup.pinning = cv::createPinningVerifier(*profile);
  } else {
    setup.fingerprints = (!options.fingerprints || *options.fingerprints == "default")
                             ? cv::defaultZYBinaryFingerprintStore()
                             : fingerprintStoreFromFile(*options.fingerprints);
  }
  if (setup.json) {
    setup.timestampTrust = options.trustStore ? setup.trustStore : defaultBinaryTrustStore();
  }
  return setup;
}

int runVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<std::string>& files = options.files;
  if (files.empty()) {
    throw UsageError{"verify needs at least one file"};
  }
  std::size_t jobs = std::min(kDefaultJobLimit, availableCores());
  if (options.jobs) {
    jobs = static_cast<std::size_t>(positiveNumber(*options.jobs, kMaxJobs, "--jobs"));
  }
  const VerifySetup setup = setupFrom(options);

  bool allPassed = true;
  runInOrder<FileResult>(
      files.size(), jobs, [&](std::size_t i) { return verifyFile(files[i], setup); },
      [&](std::size_t, FileResult& result) {
        if (result.changedMeanwhile) {
          err << "zycodesign verify: warning: " << result.outcome.file
              << " changed while it was verified; its signer and time-stamp are not shown\n";
        }
        out << (setup.json ? jsonLine(result.outcome) : textLine(result.outcome)) << std::flush;
        allPassed = allPassed && result.outcome.properlyCodesigned;
      });
  return allPassed ? kExitOk : kExitFailure;
}

}  // namespace

void addVerifyCommand(CommandLine& line) {
  auto options = std::make_shared<VerifyOptions>();
  CLI::App& command = line.addCommand(
      "verify", "verify signed files",
      {"[OPTION]... [--] FILE...",
       "Verifies each signed ELF FILE as verifyCodesignedBinary does, several at once, and "
       "prints one result per FILE in the order given: a line of text, or with --json one JSON "
       "object per line (JSON Lines). The signer is pinned to the built-in binary fingerprints "
       "and the chain checked against the built-in binary roots and the system certificates "
       "unless the options say otherwise.",
       "Exit status: 0 when every FILE is properly codesigned, 1 when one is not, 2 for wrong "
       "usage."},
      [options](std::ostream& out, std::ostream& err) { return runVerify(*options, out, err); });
  CLI::Option& fingerprints = addOption(
      command, "--fingerprints", options->fingerprints, "default|FILE",
      "pin the signer to the built-in binary fingerprints (default) or to the SHA-256 "
      "fingerprints in FILE, one per line (64 hex digits; blank lines and lines starting with "
      "'#' are skipped)");
  CLI::Option& pinning =
      addOption(command, "--pinning", options->pinning, "skip|fingerprint|attribute",
                "pin the signer with a built-in pinning profile instead of fingerprints");
  fingerprints.excludes(&pinning);
  addOption(command, "--trust-store", options->trustStore, "PEM",
            "check the chain against the roots in PEM instead of the built-in binary roots "
            "and the system certificates");
  addFlag(command, "--json", options->json,
          "print JSON Lines: one object per FILE with the members file, properlyCodesigned, "
          "code, errorMessage, signerSubject, signerSha256Fingerprint, signingTime and "
          "timestampVerified");
  addOption(command, "--jobs", options->jobs, "N",
            "verify up to N files at once, 1 to " + std::to_string(kMaxJobs) +
                " (default: the number of cores, at most " + std::to_string(kDefaultJobLimit) +
                ")");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
