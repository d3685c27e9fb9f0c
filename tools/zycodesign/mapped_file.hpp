// MappedFile: a regular file, open and mapped read-only while it is read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <foundation/bytes/byte_reader.hpp>
#include <string>

namespace zy::codesign {

class MappedFile {
 public:
  // Throws std::runtime_error naming `path` when it is missing, empty, not a
  // regular file or cannot be mapped. The open does not block on a FIFO.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Views the mapping; valid while this object lives.
  foundation::bytes::ByteReader bytes() const {
    return foundation::bytes::ByteReader(static_cast<const unsigned char*>(address_), size_);
  }
  int fd() const { return fd_; }
  // What fstat said of the open file when it was mapped.
  const struct stat& status() const { return status_; }

 private:
  int fd_ = -1;
  void* address_;
  std::size_t size_ = 0;
  struct stat status_ {};
};

}  // namespace zy::codesign
