/*
 * Turns the parsed command options into one VerifySetup and runs files through the verification
 * library with it. Control goes from addVerifyPolicyOptions, which fills the options during
 * parsing, to verifySetupFrom, which loads the stores up front, and then to verifyFile or
 * verifyOpenFile for each file. The setup is passed by const reference, so one setup serves many
 * files. Setup problems are thrown, while an exception from the library during verification is
 * stored in the verdict.
 */
#include "verify_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <codesigning_verifier/default_stores.hpp>
#include <codesigning_verifier/errors.hpp>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include "commands.hpp"
#include "file_for_verification.hpp"
#include "trust_store_file.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

// The match is exact and case-sensitive, so "Skip" or an empty value ends in the UsageError.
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

// Runs `load`; what it throws becomes a SetupError that starts with `what`.
template <class Load>
auto loading(const std::string& what, const Load& load) {
  try {
    // Must come before the std::exception handler, which would otherwise catch bad_alloc too and
    // report running out of memory as a bad setup.
    return load();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& failure) {
    throw SetupError{what + ": " + failure.what()};
  }
}

}  // namespace

std::vector<CLI::Option*> addVerifyPolicyOptions(CLI::App& command, VerifyPolicyOptions& options) {
  CLI::Option& fingerprints = addOption(
      command, "--fingerprints", options.fingerprints, "default|FILE",
      "pin the signer to the built-in binary fingerprints (default) or to the SHA-256 "
      "fingerprints in FILE, one per line (64 hex digits; blank lines and lines starting with "
      "'#' are skipped)");
  CLI::Option& pinning =
      addOption(command, "--pinning", options.pinning, "skip|fingerprint|attribute",
                "pin the signer with a built-in pinning profile instead of fingerprints");
  // The parser refuses the two together, so verifySetupFrom never has to choose between them for
  // parsed options.
  fingerprints.excludes(&pinning);
  addOption(command, "--trust-store", options.trustStore, "PEM",
            "check the chain and the time-stamp against the roots in PEM instead of the "
            "built-in binary roots and the system certificates");
  return {&fingerprints, &pinning};
}

VerifySetup verifySetupFrom(const VerifyPolicyOptions& options) {
  std::optional<cv::PinningID> profile;
  // The name is checked before any file is read and outside loading(), so a mistyped profile is
  // reported as a usage error even if the trust store is bad as well.
  if (options.pinning) {
    profile = pinningProfile(*options.pinning);
  }
  VerifySetup setup;
  if (options.trustStore) {
    setup.trustStore = loading("cannot use the trust store",
                               [&] { return trustStoreFromPemFile(*options.trustStore); });
  }
  setup.policy = policyFrom(options.policy);
  // A policy replaces both kinds of pinning, which stay empty; the trust store loaded above still
  // applies.
  if (setup.policy) {
    return setup;
  }
  if (profile) {
    setup.pinning = loading("cannot make the pinning profile '" + *options.pinning + "'",
                            [&] { return cv::createPinningVerifier(*profile); });
  } else if (!options.fingerprints || *options.fingerprints == "default") {
    // Leaving the option out and giving "default" mean the same. A file that is itself called
    // default can be named as ./default.
    setup.fingerprints = loading("cannot load the built-in binary fingerprints",
                                 [] { return cv::defaultZYBinaryFingerprintStore(); });
  } else {
    setup.fingerprints = loading("cannot use the fingerprints",
                                 [&] { return fingerprintStoreFromFile(*options.fingerprints); });
  }
  return setup;
}

FileVerdict verifyOpenFile(int fd, const std::string& file, const VerifySetup& setup) {
  FileVerdict verdict;
  verdict.file = file;
  try {
    // Follows the precedence of verifySetupFrom: policy, then pinning, then fingerprints. The last
    // branch dereferences fingerprints unchecked, so a setup built by hand must fill one of the
    // three.
    verdict.report = setup.policy ? cv::reportCodesignedBinary(fd, *setup.policy, setup.trustStore)
                     : setup.pinning
                         ? cv::reportCodesignedBinary(fd, *setup.pinning, setup.trustStore)
                         : cv::reportCodesignedBinary(fd, *setup.fingerprints, setup.trustStore);
  } catch (const std::exception& failure) {
    verdict.failure = failure.what();
  } catch (...) {
    verdict.failure = "verification failed with an unknown exception";
  }
  return verdict;
}

namespace {

// The reason id of a name that cannot be opened for reading, from the
// system's reason.
const char* openErrorReason(int error) {
  // ENOTDIR means that a part of the path is not a directory, as in a.txt/b where a.txt is a
  // regular file, so the name leads to nothing.
  if (error == ENOENT || error == ENOTDIR) {
    return "file.not-found";
  }
  return error == EACCES || error == EPERM ? "file.permission-denied" : "file.unreadable";
}

}  // namespace

FileVerdict verifyFile(const std::string& file, const VerifySetup& setup) {
  const FileForVerification opened(file);
  FileVerdict verdict = verifyOpenFile(opened.fd(), file, setup);
  // Set before the early return below, so a verdict without a report carries the system's reason
  // too.
  if (opened.openError() != 0) {
    verdict.unopened = std::strerror(opened.openError());
  }
  if (!verdict.report) {
    return verdict;
  }
  for (cv::CheckResult& check : verdict.report->checks) {
    if (check.id != "file" || check.outcome != cv::CheckOutcome::Failed) {
      continue;
    }
    if (opened.openError() != 0) {
      // The library saw no file it could read; the tool knows why.
      check.reason = openErrorReason(opened.openError());
      // Keeps the words "the file" for nameTheFile to replace: for a missing x.so, "cannot open
      // the file: No such file or directory" becomes "cannot open x.so: No such file or
      // directory".
      check.text = "cannot open the file: " + verdict.unopened;
    }
  }
  // Has to follow the loop, since it goes by the reason and the text set there.
  nameTheFile(verdict);
  return verdict;
}

void nameTheFile(FileVerdict& verdict) {
  static const char* const kPlain[] = {"file.not-found", "file.permission-denied",
                                       "file.not-regular", "file.empty", "file.not-elf"};
  if (!verdict.report) {
    return;
  }
  for (cv::CheckResult& check : verdict.report->checks) {
    if (check.id != "file" || check.outcome != cv::CheckOutcome::Failed ||
        std::find(std::begin(kPlain), std::end(kPlain), check.reason) == std::end(kPlain)) {
      continue;
    }
    const std::string theFile = "the file";
    // Only the first occurrence is replaced, and a text without these words stays as it is.
    const std::size_t at = check.text.find(theFile);
    if (at != std::string::npos) {
      check.text.replace(at, theFile.size(), verdict.file);
    }
  }
}

}  // namespace zy::codesign
