/*
 * Opens a list of names, or takes standard input, and hands the names out one by one through a
 * getdelim buffer that is reused between calls.
 */
#include "path_list.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands.hpp"

namespace zy::codesign {

PathList::PathList(const std::string& source, bool nulSeparated)
    : source_(source == "-" ? "standard input" : source),
      stream_(source == "-" ? stdin : std::fopen(source.c_str(), "rbe")),
      ownsStream_(source != "-"),
      separator_(nulSeparated ? '\0' : '\n') {
  // A throwing constructor runs no destructor, so fclose does not see the null stream.
  if (stream_ == nullptr) {
    throw SetupError{"cannot read the file list " + source + ": " + std::strerror(errno)};
  }
}

PathList::~PathList() {
  std::free(buffer_);
  if (ownsStream_) {
    std::fclose(stream_);
  }
}

std::optional<std::string> PathList::next() {
  for (;;) {
    errno = 0;
    const ssize_t length = ::getdelim(&buffer_, &capacity_, separator_, stream_);
    if (length < 0) {
      // getdelim returns -1 at the end and on failure alike; ferror tells them apart.
      if (std::ferror(stream_) != 0) {
        throw SetupError{"cannot read the file list " + source_ + ": " + std::strerror(errno)};
      }
      return std::nullopt;
    }
    std::string name(buffer_, static_cast<std::size_t>(length));
    if (!name.empty() && name.back() == static_cast<char>(separator_)) {
      name.pop_back();
    }
    if (!name.empty()) {
      return name;
    }
  }
}

}  // namespace zy::codesign
