// ZeroedFileStreambuf: a read-only stream buffer over a ZeroedFileReader,
// refilled one block of kFileBlockSize at a time into one buffer that is
// reused for the whole file. It feeds the stream form of verify, so a
// signed file of any size is hashed with the memory of one block.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "binary/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::binary {

class ZeroedFileStreambuf final : public std::streambuf {
 public:
  // `reader` is borrowed and must outlive the buffer. Allocates the block
  // buffer (std::bad_alloc when it cannot).
  explicit ZeroedFileStreambuf(const ZeroedFileReader& reader);

 protected:
  int_type underflow() override;

 private:
  const ZeroedFileReader& reader_;
  std::vector<char> block_;
  std::uint64_t next_ = 0;  // file offset of the next block
};

}  // namespace foundation::codesigning_verifier::binary
