// ZeroedFileStreambuf: a read-only stream buffer over a ZeroedFileReader.
// Large reads go straight from the file into the reader's buffer when that
// buffer lies in step with the file offset (see aligned_block.hpp); other
// reads are served from one block of kFileBlockSize that is reused for the
// whole file. It feeds the stream form of verify, so a signed file of any
// size is hashed with the memory of one block and without a second copy.
#pragma once

#include <cstdint>
#include <streambuf>

#include "binary/aligned_block.hpp"
#include "binary/zeroed_file_reader.hpp"

namespace foundation::codesigning_verifier::binary {

class ZeroedFileStreambuf final : public std::streambuf {
 public:
  // `reader` is borrowed and must outlive the buffer. Allocates the block
  // buffer (std::bad_alloc when it cannot); its pages are only touched when
  // reads need them.
  explicit ZeroedFileStreambuf(const ZeroedFileReader& reader);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* out, std::streamsize count) override;

 private:
  const ZeroedFileReader& reader_;
  AlignedBlock block_;
  std::uint64_t next_ = 0;  // file offset of the next byte not yet in the buffer
};

}  // namespace foundation::codesigning_verifier::binary
