#include "binary/zeroed_file_streambuf.hpp"

#include <algorithm>

namespace foundation::codesigning_verifier::binary {

ZeroedFileStreambuf::ZeroedFileStreambuf(const ZeroedFileReader& reader)
    : reader_(reader),
      block_(static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlockSize, reader.size()))) {}

ZeroedFileStreambuf::int_type ZeroedFileStreambuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  // A file that ends early or fails to read ends the stream there: fewer
  // bytes are hashed and the signature cannot match.
  const std::size_t got =
      block_.empty()
          ? 0
          : reader_.read(next_, reinterpret_cast<unsigned char*>(block_.data()), block_.size());
  if (got == 0) {
    return traits_type::eof();
  }
  next_ += got;
  setg(block_.data(), block_.data(), block_.data() + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace foundation::codesigning_verifier::binary
