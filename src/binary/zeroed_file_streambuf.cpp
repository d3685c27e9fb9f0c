/*
 * Delivers a file's bytes in order through two routes that share one file offset. A refill loads
 * the block at that offset and advances it, while a bulk read first drains the block and then
 * either reads straight into the caller's memory or refills. The direct route runs only when the
 * block is drained, which keeps the bytes in sequence.
 */
#include "binary/zeroed_file_streambuf.hpp"

#include <algorithm>
#include <cstring>

namespace foundation::codesigning_verifier::binary {

namespace {
// Reads at least this long bypass the block buffer.
constexpr std::streamsize kDirectReadSize = 64 * 1024;
}  // namespace

// The block is no larger than the file and never zero bytes: a 10-byte file gets 10, an empty one
// gets 1.
ZeroedFileStreambuf::ZeroedFileStreambuf(const ZeroedFileReader& reader)
    : reader_(reader),
      block_(static_cast<std::size_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(kFileBlockSize, reader.size())))) {}

// A file that ends early or fails to read ends the stream there: fewer
// bytes are hashed and the signature cannot match.
ZeroedFileStreambuf::int_type ZeroedFileStreambuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  char* start = reinterpret_cast<char*>(block_.at(next_));
  const std::size_t got =
      reader_.read(next_, reinterpret_cast<unsigned char*>(start), block_.size());
  if (got == 0) {
    return traits_type::eof();
  }
  next_ += got;
  setg(start, start, start + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize ZeroedFileStreambuf::xsgetn(char_type* out, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize buffered = egptr() - gptr();
    if (buffered > 0) {
      const std::streamsize take = std::min(buffered, count - done);
      std::memcpy(out + done, gptr(), static_cast<std::size_t>(take));
      gbump(static_cast<int>(take));
      done += take;
      continue;
    }
    // For 200000 bytes with 1000 buffered, the first pass copies 1000 and the next asks for 199000
    // directly if the alignment fits. A short read just loops again.
    if (count - done >= kDirectReadSize && copiesAligned(out + done, next_)) {
      const std::size_t got = reader_.read(next_, reinterpret_cast<unsigned char*>(out + done),
                                           static_cast<std::size_t>(count - done));
      if (got == 0) {
        break;
      }
      next_ += got;
      done += static_cast<std::streamsize>(got);
      continue;
    }
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
      break;
    }
  }
  return done;
}

}  // namespace foundation::codesigning_verifier::binary
