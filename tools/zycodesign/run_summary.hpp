// RunSummary: the totals of one verify run, told at its end to people (on
// standard error) and, on request, to scripts (one last JSON object).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "file_outcome.hpp"
#include "tree_walk.hpp"

namespace zy::codesign {

class RunSummary {
 public:
  // Counts one file's outcome.
  void add(const FileOutcome& outcome);

  // Files verified or passed by so far.
  std::uint64_t done() const {
    return verified_ + notElf_ + passedBy_.vanished + passedBy_.symbolicLinks +
           passedBy_.otherFiles;
  }
  // Every file verified is properly codesigned and every directory was read.
  bool allPassed(const WalkCounts& walk) const { return failed() == 0 && walk.unreadable == 0; }

  // Lines for standard error, each beginning with `prefix`:
  //   PREFIX3 files verified in 0.25 s: 1 passed, 2 failed (1 signature.mismatch, ...)
  //   PREFIXskipped 4 files: 1 not an ELF file, 2 symbolic links (not followed), ...
  //   PREFIX1 directory could not be read
  // The failures are counted by the reason of each file's first failed
  // check, the most frequent first (the first few only); a line of skipped
  // or unread things only when there are some.
  std::string text(const std::string& prefix, const WalkCounts& walk, double seconds) const;

  // {"summary": {"verified", "passed", "failed", "failedByReason": {REASON:
  // N, ...}, "skipped": {"notElf", "symbolicLinks", "otherFiles",
  // "vanished", "loops"}, "unreadableDirectories", "seconds"},
  // "schemaVersion"}; every reason, the most frequent first.
  nlohmann::ordered_json json(const WalkCounts& walk, double seconds) const;

 private:
  std::uint64_t failed() const { return verified_ - passed_; }
  WalkCounts skipped(const WalkCounts& walk) const;

  std::uint64_t verified_ = 0;
  std::uint64_t passed_ = 0;
  std::uint64_t notElf_ = 0;
  WalkCounts passedBy_;  // what examining walked files found gone or changed
  std::map<std::string, std::uint64_t> failedBy_;
};

}  // namespace zy::codesign
