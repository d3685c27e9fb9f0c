/*
 * Walks a directory tree with an explicit stack of open directories instead of recursion. walk()
 * pushes the starting directory, and each call of next() reads on from the innermost one, pushing
 * subdirectories and popping finished ones until it meets a regular file. Entries below the start
 * are opened relative to their open parent, not by full path. What is passed by is counted, and
 * directories that fail are also reported through the callback without ending the walk.
 */
#include "tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zy::codesign {

namespace {

std::string errorText(int error) { return std::strerror(error); }

// The stream of the directory open at `descriptor`, which it then owns;
// closes the descriptor when it cannot.
DIR* streamOf(int descriptor) {
  DIR* stream = ::fdopendir(descriptor);
  if (stream == nullptr) {
    // close() may overwrite errno, and the callers build their message from the fdopendir failure.
    const int error = errno;
    ::close(descriptor);
    errno = error;
  }
  return stream;
}

}  // namespace

// closedir also closes the descriptor under the stream, so it must not be closed separately.
WalkedDirectory::~WalkedDirectory() { ::closedir(stream_); }

int WalkedDirectory::descriptor() const { return ::dirfd(stream_); }

bool TreeWalk::walk(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = descriptor < 0 ? nullptr : streamOf(descriptor);
  if (stream == nullptr) {
    ++counts_.unreadable;
    problem_(path, "cannot open the directory: " + errorText(errno));
    // True despite the failure: the path is a directory and its problem has been reported, so the
    // caller must not go on to treat it as a file.
    return true;
  }
  auto directory = std::make_shared<WalkedDirectory>(stream);
  // Asks again through the open descriptor, since the path may have been replaced after the stat
  // above; isAncestor relies on these numbers.
  if (::fstat(directory->descriptor(), &status) != 0) {
    ++counts_.unreadable;
    problem_(path, "cannot examine the directory: " + errorText(errno));
    return true;
  }
  // Both "dir" and "dir/" give "dir/", so names can be appended directly.
  const bool slashed = !path.empty() && path.back() == '/';
  levels_.push_back(
      Level{std::move(directory), slashed ? path : path + "/", status.st_dev, status.st_ino});
  return true;
}

// Compares device and inode together, as inode numbers are unique only within one file system.
// Only levels still on the stack count, so a directory met again elsewhere is not a loop.
bool TreeWalk::isAncestor(dev_t device, ino_t inode) const {
  for (const Level& level : levels_) {
    if (level.device == device && level.inode == inode) {
      return true;
    }
  }
  return false;
}

void TreeWalk::enter(const std::string& name, const std::string& path) {
  const int parent = levels_.back().directory->descriptor();
  const int descriptor =
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT) {
      ++counts_.vanished;
    } else if (error == ELOOP) {  // replaced by a symbolic link since it was listed
      ++counts_.symbolicLinks;
    } else if (error == ENOTDIR) {  // replaced by something else
      ++counts_.otherFiles;
    } else {
      ++counts_.unreadable;
      problem_(path, "cannot open the directory: " + errorText(error));
    }
    return;
  }
  DIR* stream = streamOf(descriptor);
  if (stream == nullptr) {
    ++counts_.unreadable;
    problem_(path, "cannot read the directory: " + errorText(errno));
    return;
  }
  auto directory = std::make_shared<WalkedDirectory>(stream);
  struct stat status {};
  if (::fstat(directory->descriptor(), &status) != 0) {
    ++counts_.unreadable;
    problem_(path, "cannot examine the directory: " + errorText(errno));
    return;
  }
  // Must come before the push, or a directory mounted inside itself would be descended into
  // without end. Returning here closes the newly opened stream.
  if (isAncestor(status.st_dev, status.st_ino)) {
    ++counts_.loops;
    problem_(path, "not walked: the directory is one of its own ancestors");
    return;
  }
  levels_.push_back(Level{std::move(directory), path + "/", status.st_dev, status.st_ino});
}

std::optional<FoundFile> TreeWalk::next() {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(level.directory->stream());
    if (entry == nullptr) {
      if (errno != 0) {
        ++counts_.unreadable;
        problem_(level.path, "cannot read the directory: " + errorText(errno));
      }
      // Done after a read error too, so the walk resumes in the parent. The directory itself stays
      // open while a FoundFile still shares it.
      levels_.pop_back();
      continue;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {  // some file systems do not say: ask
      struct stat status {};
      if (::fstatat(level.directory->descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
          0) {
        ++counts_.vanished;
        continue;
      }
      // DT_FIFO here stands for whatever is neither file, directory nor link, and ends up in
      // `otherFiles`.
      type = S_ISREG(status.st_mode)   ? DT_REG
             : S_ISDIR(status.st_mode) ? DT_DIR
             : S_ISLNK(status.st_mode) ? DT_LNK
                                       : DT_FIFO;
    }
    if (type == DT_REG) {
      // The level stays on the stack with its stream position, so the following call continues
      // after this entry.
      return FoundFile{level.directory, name, level.path + name};
    }
    if (type == DT_DIR) {
      enter(name, level.path + name);  // `level` may move
    } else if (type == DT_LNK) {
      ++counts_.symbolicLinks;
    } else {
      ++counts_.otherFiles;
    }
  }
  return std::nullopt;
}

}  // namespace zy::codesign
