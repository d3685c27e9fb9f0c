/*
 * Turns positioned reads of a descriptor into complete ones: read loops until the bytes up to the
 * recorded size have arrived, or throws. The range functions share one helper that checks the
 * range, allocates and fills the buffer through read.
 */
#include "elf/regular_file.hpp"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace foundation::codesigning_verifier::elf {

std::size_t RegularFile::read(std::uint64_t offset, unsigned char* out, std::size_t length) const {
  if (offset >= size_) {
    return 0;
  }
  // Cannot wrap after the test above. With size 100 and offset 90, a request for 32 bytes becomes
  // 10.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  std::size_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so each turn continues at offset + done.
    const ssize_t got =
        ::pread(fd_.get(), out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      throw UnreadableFile(got == 0 ? "the file ended before its size" : "a read failed");
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

template <class Bytes>
Bytes readInto(const RegularFile& file, std::uint64_t offset, std::uint64_t length) {
  // Checked before the allocation, so a range outside the file never sizes a buffer.
  if (offset > file.size() || length > file.size() - offset ||
      length > std::numeric_limits<std::size_t>::max()) {
    throw std::out_of_range("range outside the file");
  }
  Bytes bytes(static_cast<std::size_t>(length), 0);
  if (!bytes.empty() && file.read(offset, reinterpret_cast<unsigned char*>(bytes.data()),
                                  bytes.size()) != bytes.size()) {
    throw UnreadableFile("the file ended before its size");
  }
  return bytes;
}

}  // namespace

std::vector<unsigned char> RegularFile::readRange(std::uint64_t offset,
                                                  std::uint64_t length) const {
  return readInto<std::vector<unsigned char>>(*this, offset, length);
}

std::string RegularFile::readText(std::uint64_t offset, std::uint64_t length) const {
  return readInto<std::string>(*this, offset, length);
}

}  // namespace foundation::codesigning_verifier::elf
