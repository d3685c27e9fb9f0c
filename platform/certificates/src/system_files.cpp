/*
 * Reads the system certificate locations without throwing for what is missing or unreadable: a
 * failed lookup, read or listing gives an empty or shorter result. Callers split a directory list,
 * list the hashed names of each entry, and read the files under a size limit; no state is kept
 * between calls.
 */
#include "system_files.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace foundation::certificates::detail {
namespace {

bool isHashedName(const std::string& name) {
  // Ten is the shortest match: eight hex digits, the dot and one digit, as in "0a1b2c3d.0". The
  // size test also keeps name[8] within the string.
  if (name.size() < 10 || name[8] != '.') {
    return false;
  }
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, isHex) &&
         std::all_of(name.begin() + 9, name.end(), isDigit);
}

}  // namespace

std::string readSmallFile(const std::string& path, std::uintmax_t limit) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > limit) {
    return {};
  }
  std::ifstream stream(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // A file that shrank after its size was taken fails here, and a partial text is never returned.
  if (!stream.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    return {};
  }
  return text;
}

std::vector<std::string> splitDirectories(const std::string& directories) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  // "a::b" gives "a" and "b": start goes 0, 2, 3, 5, and the empty entry at 2 has stop equal to
  // start.
  while (start <= directories.size()) {
    const std::size_t colon = directories.find(':', start);
    const std::size_t stop = colon == std::string::npos ? directories.size() : colon;
    if (stop > start) {
      entries.push_back(directories.substr(start, stop - start));
    }
    start = stop + 1;
  }
  return entries;
}

std::vector<std::string> hashedNames(const std::string& directory) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (isHashedName(name)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());  // a stable order, whatever readdir says
  return names;
}

}  // namespace foundation::certificates::detail
