/*
 * Counts the outcomes of a run and renders the totals as text or JSON. add() sorts each outcome by
 * kind, and verified files further into passed ones and failures by reason; text() and json() read
 * these counters without changing them. Both take in the walk's own counts through skipped(),
 * since a link, a special file or a vanished file can be noticed either by the walk or when the
 * file is examined.
 */
#include "run_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "report_json/report_json.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

// Reasons named on the line of failures; the rest are counted together.
constexpr std::size_t kReasonsShown = 5;

std::string count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The reason of the first failed check.
std::string failureReason(const FileVerdict& verdict) {
  // The search stops at the first failure, so a file adds one to a single reason and the counts in
  // failedBy_ sum to failed(). A verdict that falls short without a failed check is counted as
  // "unknown".
  for (const cv::CheckResult& check : verdict.checks()) {
    if (check.outcome == cv::CheckOutcome::Failed) {
      return check.reason;
    }
  }
  return "unknown";
}

std::vector<std::pair<std::string, std::uint64_t>> byFrequency(
    const std::map<std::string, std::uint64_t>& counts) {
  // The map hands over its entries in order of reason, and the stable sort keeps that order among
  // equal counts, so the same totals give the same output each time.
  std::vector<std::pair<std::string, std::uint64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return sorted;
}

}  // namespace

void RunSummary::add(const FileOutcome& outcome) {
  switch (outcome.kind) {
    case FileOutcome::Kind::Verified:
      ++verified_;
      if (outcome.verdict.properlyCodesigned()) {
        ++passed_;
      } else {
        ++failedBy_[failureReason(outcome.verdict)];
      }
      break;
    case FileOutcome::Kind::NotElf:
      ++notElf_;
      break;
    case FileOutcome::Kind::Vanished:
      ++passedBy_.vanished;
      break;
    case FileOutcome::Kind::SymbolicLink:
      ++passedBy_.symbolicLinks;
      break;
    case FileOutcome::Kind::OtherFile:
      ++passedBy_.otherFiles;
      break;
  }
}

WalkCounts RunSummary::skipped(const WalkCounts& walk) const {
  // Works on a copy, so the caller's counts stay as they are and text() and json() can each add
  // passedBy_ just once. Loops and unreadable directories come from the walk alone.
  WalkCounts all = walk;
  all.symbolicLinks += passedBy_.symbolicLinks;
  all.otherFiles += passedBy_.otherFiles;
  all.vanished += passedBy_.vanished;
  return all;
}

std::string RunSummary::text(const std::string& prefix, const WalkCounts& walk,
                             double seconds) const {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  std::string text = prefix + count(verified_, "file", "files") + " verified in " + time + ": " +
                     std::to_string(passed_) + " passed, " + std::to_string(failed()) + " failed";
  if (failed() != 0) {
    const auto reasons = byFrequency(failedBy_);
    std::string list;
    // Starts at the total of failures and loses those named. With counts of 4, 3, 2, 1, 1 and 1,
    // the five shown make 11 of 12, and 1 is left for other reasons.
    std::uint64_t others = failed();
    for (std::size_t i = 0; i < reasons.size() && i < kReasonsShown; ++i) {
      list += (i == 0 ? "" : ", ") + std::to_string(reasons[i].second) + " " + reasons[i].first;
      others -= reasons[i].second;
    }
    if (others != 0) {
      list += ", " + std::to_string(others) + " for other reasons";
    }
    text += " (" + list + ")";
  }
  text += "\n";

  const WalkCounts all = skipped(walk);
  const std::pair<std::uint64_t, std::string> parts[] = {
      {notElf_, count(notElf_, "not an ELF file", "not ELF files")},
      {all.symbolicLinks,
       count(all.symbolicLinks, "symbolic link", "symbolic links") + " (not followed)"},
      {all.otherFiles, count(all.otherFiles, "special file", "special files")},
      {all.vanished, std::to_string(all.vanished) + " gone before being opened"},
      {all.loops, count(all.loops, "directory loop", "directory loops")},
  };
  std::string list;
  std::uint64_t total = 0;
  for (const auto& [n, part] : parts) {
    // Zero counts are left out, and the total is summed from the same parts as the list, so the
    // two agree.
    if (n != 0) {
      list += (list.empty() ? "" : ", ") + part;
      total += n;
    }
  }
  if (total != 0) {
    text += prefix + "skipped " + count(total, "entry", "entries") + ": " + list + "\n";
  }
  if (walk.unreadable != 0) {
    text += prefix + count(walk.unreadable, "directory", "directories") + " could not be read\n";
  }
  return text;
}

nlohmann::ordered_json RunSummary::json(const WalkCounts& walk, double seconds) const {
  nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
  // The ordered object keeps the order of insertion, which carries the order by frequency into the
  // output.
  for (const auto& [reason, n] : byFrequency(failedBy_)) {
    reasons[reason] = n;
  }
  const WalkCounts all = skipped(walk);
  nlohmann::ordered_json summary;
  summary["verified"] = verified_;
  summary["passed"] = passed_;
  summary["failed"] = failed();
  summary["failedByReason"] = reasons;
  summary["skipped"] = {{"notElf", notElf_},
                        {"symbolicLinks", all.symbolicLinks},
                        {"otherFiles", all.otherFiles},
                        {"vanished", all.vanished},
                        {"loops", all.loops}};
  summary["unreadableDirectories"] = walk.unreadable;
  // Cut, not rounded, to whole milliseconds: 1.2349 becomes 1234 and then 1.234.
  summary["seconds"] = static_cast<double>(static_cast<std::int64_t>(seconds * 1000)) / 1000;
  nlohmann::ordered_json line;
  line["summary"] = summary;
  line["schemaVersion"] = kJsonSchemaVersion;
  return line;
}

}  // namespace zy::codesign
