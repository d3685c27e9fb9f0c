/*
 * Runs the verify command: it checks the options, builds one setup, and streams files from the
 * operands, directory walks or a list through a pool of jobs. Each file passes three callbacks,
 * which take it from the source, verify it, and report the outcome in input order. The reporting
 * step holds the state of the run, namely the summary, the warnings and whether a file could not
 * be opened. The exit status is drawn from that state once the stream has ended.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "commands.hpp"
#include "file_outcome.hpp"
#include "file_source.hpp"
#include "option_values.hpp"
#include "option_warnings.hpp"
#include "ordered_pool.hpp"
#include "policy_warnings.hpp"
#include "progress_line.hpp"
#include "report_json/json_text.hpp"
#include "report_json/report_json.hpp"
#include "report_text.hpp"
#include "run_summary.hpp"
#include "verdict_log.hpp"
#include "verify_report.hpp"
#include "verify_setup.hpp"

namespace zy::codesign {

namespace {

// The largest --jobs accepted.
constexpr unsigned long long kMaxJobs = 64;
// Files taken ahead of the oldest one not yet printed, per job: enough that
// a slow file does not leave the threads idle, few enough that memory stays
// small however many files a run goes through.
constexpr std::size_t kFilesAheadPerJob = 16;

// The cores this process may run on (its affinity mask, like nproc).
std::size_t availableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // The call fails when the kernel's mask is larger than cpu_set_t; the count below then falls
  // back to the standard library.
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cores));
  }
  // hardware_concurrency may return 0 when the number is unknown, and at least one job is needed.
  return std::max(1u, std::thread::hardware_concurrency());
}

struct VerifyOptions {
  VerifyPolicyOptions policy;
  std::optional<std::string> jobs;
  bool json = false;
  bool verbose = false;
  bool recursive = false;
  std::optional<std::string> filesFrom;
  bool nulSeparated = false;
  bool allFiles = false;
  bool summary = false;
  bool progress = false;
  std::vector<std::string> files;
};

// Each rule refuses an option that would have no effect without its partner. An empty list of
// operands is fine as long as --files-from supplies names.
void checkCombinations(const VerifyOptions& options) {
  if (options.files.empty() && !options.filesFrom) {
    throw UsageError{"verify needs at least one file"};
  }
  if (options.nulSeparated && !options.filesFrom) {
    throw UsageError{"--null needs --files-from"};
  }
  if (options.allFiles && !options.recursive) {
    throw UsageError{"--all-files needs --recursive"};
  }
}

// Takes the options by non-const reference because the operands are moved into the source.
// options.files must not be used after that, while options.policy is still read for the warnings.
int runVerify(VerifyOptions& options, std::ostream& out, std::ostream& err) {
  checkCombinations(options);
  // The limit applies to the default as well: 128 cores give 64 jobs. An explicit --jobs replaces
  // the default and may exceed the cores, so 16 on a machine with 4 is accepted.
  std::size_t jobs = std::min<std::size_t>(kMaxJobs, availableCores());
  if (options.jobs) {
    jobs = static_cast<std::size_t>(positiveNumber(*options.jobs, kMaxJobs, "--jobs"));
  }
  VerifySetup setup;
  try {
    setup = verifySetupFrom(options.policy);
  } catch (const SetupError& failure) {
    // A reader of JSON Lines gets the failure as an object on standard output too; the rethrow
    // leaves the message and exit status to the caller.
    if (options.json) {
      out << setupErrorJsonLine(failure.message) << std::flush;
    }
    throw;
  }
  const auto started = ProgressLine::Clock::now();
  // A run over trees or a list tells how it went; one over named files
  // only when asked, as before.
  const bool summarized = options.summary || options.recursive || options.filesFrom;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  ProgressLine progress(err, terminal, options.progress, ::isatty(STDOUT_FILENO) == 1);
  const std::string prefix = "zycodesign verify: ";
  FileSource source(std::move(options.files),
                    options.filesFrom
                        ? std::make_unique<PathList>(*options.filesFrom, options.nulSeparated)
                        : nullptr,
                    options.recursive, [&](const std::string& path, const std::string& message) {
                      // Any progress line must be dealt with before other text is written, here
                      // and before each result.
                      progress.beforeOutput();
                      err << prefix << printable(path) << ": " << message << "\n" << std::flush;
                    });

  // Options that others make void, said before any result and listed in
  // each JSON result.
  std::vector<std::string> warnings;
  if (options.verbose && options.json) {
    warnings.push_back(voidOptionWarning("--verbose", "with --json, which lists every check"));
  }
  for (const std::string& warning : warnings) {
    err << prefix << warning << "\n";
  }
  err << std::flush;

  RunSummary summary;
  bool warned = false;
  bool unopened = false;
  // The window grows with the jobs: 4 jobs allow 64 files ahead, 64 jobs allow 1024.
  runStreamingInOrder<FoundFile, FileOutcome>(
      jobs, jobs * kFilesAheadPerJob, [&] { return source.next(); },
      [&](FoundFile& file) {
        // This part runs on the pool's threads, so it writes only to its own outcome and leaves
        // printing and counting to the next callback.
        FileOutcome outcome;
        outcome.file = file.path;
        // A file without a directory is verified by its path. One found in a walk is opened by
        // openWalked, which returns either a descriptor or the kind of outcome that ends the
        // matter without verification.
        if (!file.directory) {
          outcome.verdict = verifyFile(file.path, setup);
          return outcome;
        }
        std::variant<FileOutcome::Kind, UniqueFd> opened = openWalked(file, options.allFiles);
        if (const FileOutcome::Kind* kind = std::get_if<FileOutcome::Kind>(&opened)) {
          outcome.kind = *kind;
        } else {
          // The descriptor belongs to `opened` and so stays open for the whole verification.
          outcome.verdict = verifyOpenFile(std::get<UniqueFd>(opened).get(), file.path, setup);
        }
        return outcome;
      },
      [&](FileOutcome& outcome) {
        // This callback changes summary, warned, unopened and warnings without a lock, and so
        // relies on being called for one outcome at a time.
        summary.add(outcome);
        // Such files are counted and move the progress on, but print no result line.
        if (outcome.kind != FileOutcome::Kind::Verified) {
          progress.update(summary.done(), outcome.file);
          return;
        }
        const FileVerdict& verdict = outcome.verdict;
        unopened = unopened || !verdict.unopened.empty();
        progress.beforeOutput();
        // The policy is the process's, the same for every file: said once,
        // before the first result that knows it.
        if (!warned && verdict.report) {
          // A verdict without a report leaves the flag unset, so the warnings wait for the first
          // later file that has one.
          warned = true;
          for (const std::string& warning : policyWarnings(verdict.report->policy)) {
            err << prefix << warning << "\n";
          }
          for (std::string& warning : trustStoreWarnings(options.policy, verdict.report->policy)) {
            err << prefix << warning << "\n";
            // Added before jsonLine runs below, so that this result and the later ones list the
            // warning.
            warnings.push_back(std::move(warning));
          }
          err << std::flush;
        }
        logVerdict("verify", verdict);
        // Flushed after each file, so that a program reading from a pipe sees the result at once.
        out << (options.json ? jsonLine(verdict, warnings) : textLines(verdict, options.verbose))
            << std::flush;
        progress.update(summary.done(), verdict.file);
      });
  progress.finish();

  const double seconds =
      std::chrono::duration<double>(ProgressLine::Clock::now() - started).count();
  if (summarized) {
    err << summary.text(prefix, source.counts(), seconds) << std::flush;
  }
  // The JSON summary needs an explicit --summary; -r or --files-from alone brings only the text on
  // standard error.
  if (options.json && options.summary) {
    out << jsonLineText(summary.json(source.counts(), seconds)) << std::flush;
  }
  // A named file that cannot be opened is an input error, not a verdict.
  if (unopened) {
    // Takes precedence over failed checks: a run with one unopened file and one bad signature ends
    // with kExitUsage.
    return kExitUsage;
  }
  // The source's counts are passed too, because a directory that cannot be read yields no outcome
  // of its own yet must fail the run.
  return summary.allPassed(source.counts()) ? kExitOk : kExitFailure;
}

}  // namespace

void addVerifyCommand(CommandLine& line) {
  // The handler's copy of the pointer keeps the options alive until the command runs.
  auto options = std::make_shared<VerifyOptions>();
  CLI::App& command = line.addCommand(
      "verify", "verify signed files",
      {"[OPTION]... [--] FILE...\n"
       "  or:  zycodesign verify -r [OPTION]... [--] DIR...\n"
       "  or:  zycodesign verify [OPTION]... --files-from LIST [-0]",
       "Verifies each signed ELF FILE as verifyCodesignedBinary does, several at once, and "
       "prints one result per FILE in the order given: a line of text with one indented line "
       "per failed check below it (its reason id and what was wrong), or with --json one JSON "
       "object per line (JSON Lines). The signer is pinned to the built-in binary fingerprints "
       "and the chain checked against the built-in binary roots and the system certificates "
       "unless the options say otherwise; --policy and the --require options verify under a "
       "verification policy instead (docs/policy.md). 'zycodesign explain REASON' tells what "
       "a reason means and what to do.\n\n"
       "With -r, each DIR is walked without following symbolic links and every regular file "
       "in it that is an ELF file is verified, in the order found; other files are skipped "
       "and counted (--all-files verifies them too). --files-from reads the names to verify "
       "from a file or standard input. Either way the results come out as they are done, "
       "and a summary of the run follows on standard error. A directory that cannot be read "
       "counts as a file that is not properly codesigned.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream& err) { return runVerify(*options, out, err); });
  // The inner call runs first, as its result is an argument of the outer one.
  addPolicyOptions(command, options->policy.policy,
                   addVerifyPolicyOptions(command, options->policy));
  addFlag(command, "--json", options->json,
          "print JSON Lines: one object per FILE with the verdict, every check, the signer, the "
          "path to the trust anchor, the time-stamp and the policy in force (docs/json.md)");
  addFlag(command, "-v,--verbose", options->verbose,
          "list every check under each FILE, not only the failed ones");
  addOption(command, "--jobs", options->jobs, "N",
            "verify up to N files at once, 1 to " + std::to_string(kMaxJobs) +
                " (default: the number of cores)");
  addFlag(command, "-r,--recursive", options->recursive,
          "walk each DIR operand without following symbolic links and verify the ELF files "
          "in it; other operands are files");
  addFlag(command, "--all-files", options->allFiles,
          "with -r, verify every regular file found, not only ELF files");
  addOption(command, "--files-from", options->filesFrom, "LIST",
            "verify the files named in LIST, one per line, after the operands; '-' reads "
            "standard input");
  addFlag(command, "-0,--null", options->nulSeparated,
          "the names in the --files-from LIST end with a NUL byte, as 'find -print0' writes "
          "them");
  addFlag(command, "--summary", options->summary,
          "print the summary of the run on standard error for FILE operands too, and with "
          "--json a last JSON object holding it");
  addFlag(command, "--progress", options->progress,
          "show the progress on standard error from the start, even when it is not a terminal");
  line.addOperands(command, "FILE", options->files);
}

}  // namespace zy::codesign
