/*
 * Registers the verify command and runs it: parsed options become one VerifySetup, each file is
 * verified against it by a pool of jobs, and the verdicts are printed in the order the files were
 * given. The setup is complete before the first job starts and is then shared by all of them by
 * const reference. Usage and set-up errors leave as exceptions, while a file that fails only turns
 * the exit status to kExitFailure.
 */
#include <sched.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "option_values.hpp"
#include "ordered_pool.hpp"
#include "policy_warnings.hpp"
#include "report_json.hpp"
#include "verify_report.hpp"
#include "verify_setup.hpp"

namespace zy::codesign {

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
  // The call fails when the kernel's CPU mask is larger than cpu_set_t, so a very large machine
  // takes the fallback below.
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cores));
  }
  // hardware_concurrency may return 0 when the count is unknown; at least 1 keeps the job count
  // usable.
  return std::max(1u, std::thread::hardware_concurrency());
}

struct VerifyOptions {
  VerifyPolicyOptions policy;
  std::optional<std::string> jobs;
  bool json = false;
  bool verbose = false;
  std::vector<std::string> files;
};

int runVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<std::string>& files = options.files;
  if (files.empty()) {
    throw UsageError{"verify needs at least one file"};
  }
  // With 4 cores this gives 4 jobs, with 32 cores 8. An explicit --jobs replaces the result, so
  // --jobs 20 gives 20 on either machine.
  std::size_t jobs = std::min(kDefaultJobLimit, availableCores());
  if (options.jobs) {
    jobs = static_cast<std::size_t>(positiveNumber(*options.jobs, kMaxJobs, "--jobs"));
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

  bool allPassed = true;
  bool warned = false;
  // Both callbacks capture locals by reference, so they must not run after runInOrder returns. The
  // first only reads shared data; the second changes warned and allPassed without a lock and
  // therefore relies on being called for one verdict at a time.
  runInOrder<FileVerdict>(
      files.size(), jobs, [&](std::size_t i) { return verifyFile(files[i], setup); },
      [&](std::size_t, FileVerdict& verdict) {
        // The policy is the process's, the same for every file: said once,
        // before the first result that knows it.
        if (!warned && verdict.report) {
          warned = true;
          for (const std::string& warning : policyWarnings(verdict.report->policy)) {
            err << "zycodesign verify: " << warning << "\n";
          }
          err << std::flush;
        }
        out << (options.json ? jsonLine(verdict) : textLines(verdict, options.verbose))
            << std::flush;
        // A failure does not end the run: later files are still verified and printed, and one
        // failure is enough to keep this false.
        allPassed = allPassed && verdict.properlyCodesigned();
      });
  return allPassed ? kExitOk : kExitFailure;
}

}  // namespace

void addVerifyCommand(CommandLine& line) {
  // The parser writes into these fields after this function has returned, so they live on the
  // heap; the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App& command = line.addCommand(
      "verify", "verify signed files",
      {"[OPTION]... [--] FILE...",
       "Verifies each signed ELF FILE as verifyCodesignedBinary does, several at once, and "
       "prints one result per FILE in the order given: a line of text with one indented line "
       "per failed check below it (its reason id and what was wrong), or with --json one JSON "
       "object per line (JSON Lines). The signer is pinned to the built-in binary fingerprints "
       "and the chain checked against the built-in binary roots and the system certificates "
       "unless the options say otherwise; --policy and the --require options verify under a "
       "verification policy instead (docs/policy.md). 'zycodesign explain REASON' tells what "
       "a reason means and what to do.",
       "Exit status: 0 when every FILE is properly codesigned, 1 when one is not, 2 for wrong "
       "usage or a set-up error (a trust store that cannot be read or holds no certificate, a "
       "fingerprint file with a bad line, a policy that is not valid)."},
      [options](std::ostream& out, std::ostream& err) { return runVerify(*options, out, err); });
  // The inner call runs first, and the --fingerprints and --pinning options it returns are handed
  // on as those the policy options exclude.
  addPolicyOptions(command, options->policy.policy,
                   addVerifyPolicyOptions(command, options->policy));
  addFlag(command, "--json", options->json,
          "print JSON Lines: one object per FILE with the verdict, every check, the signer, the "
          "path to the trust anchor, the time-stamp and the policy in force (docs/json.md)");
  addFlag(command, "-v,--verbose", options->verbose,
          "list every check under each FILE, not only the failed ones");
  addOption(command, "--jobs", options->jobs, "N",
            "verify up to N files at once, 1 to " + std::to_string(kMaxJobs) +
                " (default: the number of cores, at most " + std::to_string(kDefaultJobLimit) +
                ")");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
