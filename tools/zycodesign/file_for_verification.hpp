// FileForVerification: a file named on the command line, opened by the tool
// itself so that the library verifies the descriptor: a Linux name is bytes,
// and the file verified is the one that was opened, whatever the name holds.
#pragma once

#include <string>

namespace zy::codesign {

class FileForVerification {
 public:
  // Opens `name` for reading. A name that cannot be opened for reading but
  // leads to a file is held as an O_PATH descriptor, which the library
  // reports as a file it cannot open; a name that leads nowhere is held as
  // no descriptor (-1), which it reports as a file it cannot examine: the
  // same failures as for a name given to the library.
  explicit FileForVerification(const std::string& name) noexcept;
  ~FileForVerification();
  FileForVerification(const FileForVerification&) = delete;
  FileForVerification& operator=(const FileForVerification&) = delete;

  int fd() const noexcept { return fd_; }
  // Why `name` could not be opened for reading (an errno value); 0 when it
  // was.
  int openError() const noexcept { return openError_; }

 private:
  int fd_;
  int openError_ = 0;
};

}  // namespace zy::codesign
