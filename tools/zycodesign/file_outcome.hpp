// What becomes of one file a verify run goes through: verified, or passed
// by (not an ELF file, gone, no longer a regular file).
#pragma once

#include <string>
#include <variant>

#include "elf/unique_fd.hpp"

#include "tree_walk.hpp"
#include "verify_setup.hpp"

namespace zy::codesign {

using foundation::codesigning_verifier::elf::UniqueFd;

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
  std::string file;  // as shown, whatever the kind
};

// openWalked: the walked `file` opened for its verification, or why it is
// passed by. It is opened relative to its directory without following a
// symbolic link and without blocking, and verified when it is an ELF file,
// or any regular file with `allFiles`. One that cannot be opened for
// reading is held as an O_PATH descriptor (or none, -1, when even that
// fails) and verified too, so that the verification reports it as a file it
// cannot open. Never throws. `file` must have a directory.
std::variant<FileOutcome::Kind, UniqueFd> openWalked(const FoundFile& file, bool allFiles);

}  // namespace zy::codesign
