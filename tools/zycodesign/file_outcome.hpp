// What becomes of one file a verify run goes through: verified, or passed
// by (not an ELF file, gone, no longer a regular file).
#pragma once

#include <optional>

#include "tree_walk.hpp"
#include "verify_setup.hpp"

namespace zy::codesign {

struct FileOutcome {
  enum class Kind {
    Verified,      // `verdict` holds the verification
    NotElf,        // a walked file that does not begin as an ELF file does
    Vanished,      // a walked file gone before it could be opened
    SymbolicLink,  // a walked file replaced by a symbolic link since it was listed
    OtherFile,     // a walked file replaced by something other than a regular file
  };
  Kind kind = Kind::Verified;
  FileVerdict verdict;
};

// passedBy: why `file` is not to be verified, or nothing when it is. A named
// file is verified whatever it holds. A walked file is opened relative to
// its directory without following a symbolic link and without blocking; it
// is verified when it is an ELF file, or any regular file with `allFiles`.
// One that cannot be opened for another reason is verified too, so that
// the verification reports why it cannot be read. Never throws.
std::optional<FileOutcome::Kind> passedBy(const FoundFile& file, bool allFiles);

}  // namespace zy::codesign
