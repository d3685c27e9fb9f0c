// PendingOutput: a signed file while it is being written, under a temporary
// name beside its final place ("OUT.zycodesign-XXXXXX"), so that OUT itself
// only ever holds a complete file. The temporary file is removed when the
// object goes without commit(), and also when the process is ended by
// SIGTERM, SIGINT or SIGHUP meanwhile.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <ostream>

namespace zy::codesign {

class PendingOutput {
 public:
  // `output` "-" means standard output: the file is then written in the
  // temporary folder ($TMPDIR, else /tmp) and copied out on commit().
  // Throws SigningError.
  explicit PendingOutput(const std::filesystem::path& output);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  int fd() const noexcept { return fd_; }
  // Where the file is while it is written, for reading it back.
  const std::filesystem::path& temporaryPath() const noexcept { return temporary_; }
  bool toStandardOutput() const noexcept { return toStdout_; }

  // Gives the file the permission bits of `mode` less the process's umask,
  // as a newly created file gets them (setuid, setgid and sticky never: a
  // signed copy of a setuid program must not become a setuid program of
  // whoever signed it), flushes it to disk and renames it into place, or
  // copies it to standard output. Throws SigningError.
  void commit(mode_t mode);

 private:
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool toStdout_ = false;
  bool committed_ = false;
};

}  // namespace zy::codesign
