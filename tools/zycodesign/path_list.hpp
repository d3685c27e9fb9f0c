// PathList: the file names of --files-from, read one at a time from a file
// or standard input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace zy::codesign {

// Reads names separated by newlines, or by NUL bytes (`nulSeparated`, as
// `find -print0` writes them, for names that hold newlines). Empty names are
// skipped; a last name without a separator counts. The names are bytes,
// taken as they are. "-" reads standard input.
class PathList {
 public:
  // Throws SetupError naming `source` when it cannot be opened.
  PathList(const std::string& source, bool nulSeparated);
  ~PathList();
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  // The next name, or nothing at the end. Throws SetupError when reading
  // fails.
  std::optional<std::string> next();

 private:
  std::string source_;
  std::FILE* stream_;
  bool ownsStream_;
  int separator_;
  char* buffer_ = nullptr;  // getdelim's
  std::size_t capacity_ = 0;
};

}  // namespace zy::codesign
