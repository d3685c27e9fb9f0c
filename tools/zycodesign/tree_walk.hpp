// TreeWalk: the regular files under a directory, found one at a time,
// without following symbolic links.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zy::codesign {

// An open directory of the walk. Files found in it are opened relative to
// it, so a directory renamed or replaced by a symbolic link after it was
// entered cannot send a file's opening elsewhere. It stays open while a
// file found in it is still to be opened.
class WalkedDirectory {
 public:
  explicit WalkedDirectory(DIR* stream) : stream_(stream) {}
  ~WalkedDirectory();
  WalkedDirectory(const WalkedDirectory&) = delete;
  WalkedDirectory& operator=(const WalkedDirectory&) = delete;

  int descriptor() const;
  DIR* stream() const { return stream_; }

 private:
  DIR* stream_;
};

// A file to verify: a regular file the walk found, `name` inside
// `directory`, shown as `path` (the directory named to the walk, '/' and the
// names below it, as bytes); or a file named on the command line or in a
// list, `path` as given, without a directory.
struct FoundFile {
  std::shared_ptr<const WalkedDirectory> directory;
  std::string name;
  std::string path;
};

// What a walk passed by without yielding it.
struct WalkCounts {
  std::uint64_t symbolicLinks = 0;  // not followed
  std::uint64_t otherFiles = 0;     // devices, FIFOs, sockets
  std::uint64_t vanished = 0;       // gone between being listed and opened
  std::uint64_t loops = 0;          // a directory that is one of its own ancestors (bind mounts)
  std::uint64_t unreadable = 0;     // directories that could not be opened or read
};

// TreeWalk goes depth first through the directories it is given, each entry
// in the order the directory lists it, and yields each regular file once.
// Symbolic links are counted and not followed (the directory named to
// `walk` itself is opened as its name says, following a link, as it was
// named on purpose). A directory that cannot be opened or read is counted
// and reported to `problem` with the reason; the walk goes on. Holds one
// open directory per level of depth (and those that files still to be
// opened need), and nothing of the entries already passed.
class TreeWalk {
 public:
  using Problem = std::function<void(const std::string& path, const std::string& message)>;

  explicit TreeWalk(Problem problem) : problem_(std::move(problem)) {}

  // Begins the walk of the directory `path`; the walk before must be done
  // (next() gave nothing). False (and nothing counted) when `path` is not a
  // directory or cannot be examined: the caller then takes it as a file.
  bool walk(const std::string& path);

  // The next regular file, or nothing when every directory is done.
  std::optional<FoundFile> next();

  const WalkCounts& counts() const { return counts_; }

 private:
  struct Level {
    std::shared_ptr<WalkedDirectory> directory;
    std::string path;  // with a trailing '/'
    dev_t device = 0;
    ino_t inode = 0;
  };

  // Opens the directory `name` below the innermost level and pushes it.
  void enter(const std::string& name, const std::string& path);
  bool isAncestor(dev_t device, ino_t inode) const;

  Problem problem_;
  std::vector<Level> levels_;
  WalkCounts counts_;
};

}  // namespace zy::codesign
