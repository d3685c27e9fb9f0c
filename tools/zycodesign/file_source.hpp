// FileSource: the files one verify run goes through, one at a time, in
// order: its operands, then the names of its file list; with recursion, the
// directories among them walked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "path_list.hpp"
#include "tree_walk.hpp"

namespace zy::codesign {

class FileSource {
 public:
  // `list` may be null. Without `recursive` every name is a file to verify
  // as it is named; with it, a name that is a directory is walked (and
  // `problem` hears of the directories that cannot be read).
  FileSource(std::vector<std::string> operands, std::unique_ptr<PathList> list, bool recursive,
             TreeWalk::Problem problem);

  // The next file, or nothing when all are given. Throws SetupError when the
  // file list cannot be read.
  std::optional<FoundFile> next();

  const WalkCounts& counts() const { return walk_.counts(); }

 private:
  std::optional<std::string> nextName();

  std::vector<std::string> operands_;
  std::size_t nextOperand_ = 0;
  std::unique_ptr<PathList> list_;
  bool recursive_;
  TreeWalk walk_;
};

}  // namespace zy::codesign
