/*
 * Merges operands, list names and walked directories into one stream: a started walk is drained
 * before the next name is taken, so files keep the order of their names.
 */
#include "file_source.hpp"

namespace zy::codesign {

FileSource::FileSource(std::vector<std::string> operands, std::unique_ptr<PathList> list,
                       bool recursive, TreeWalk::Problem problem)
    : operands_(std::move(operands)),
      list_(std::move(list)),
      recursive_(recursive),
      walk_(std::move(problem)) {}

std::optional<std::string> FileSource::nextName() {
  if (nextOperand_ < operands_.size()) {
    return std::move(operands_[nextOperand_++]);
  }
  if (list_) {
    return list_->next();
  }
  return std::nullopt;
}

std::optional<FoundFile> FileSource::next() {
  for (;;) {
    if (std::optional<FoundFile> walked = walk_.next()) {
      return walked;
    }
    std::optional<std::string> name = nextName();
    if (!name) {
      return std::nullopt;
    }
    // A null directory marks a file given by name. An empty directory just leads to the next name.
    if (!recursive_ || !walk_.walk(*name)) {
      return FoundFile{nullptr, {}, std::move(*name)};
    }
  }
}

}  // namespace zy::codesign
