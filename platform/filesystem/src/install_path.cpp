// The installation folder: where the loaded libzyflfilesystem.so lies,
// <root>/bin/linux64/libzyflfilesystem.so, gives <root>. The folder decides
// where the library looks for its escape-hatch marker and the library it may
// load, so it is taken from the dynamic loader alone (no environment
// variable, no file) and a failure is an exception, never an empty answer
// that would turn those look-ups into paths relative to the working folder.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "fl/filesystem/path.hpp"

namespace fl::filesystem {

namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { ::free(p); }
};

// The folder holding `path`: "/a/b" -> "/a", "/a" -> "/". `path` is absolute
// and canonical (no trailing "/", no "." or "..").
std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

std::string loadedLibraryFile() {
  Dl_info info{};
  // Any function of this library identifies the loaded object that holds it.
  if (::dladdr(reinterpret_cast<const void*>(&get_install_path), &info) == 0 ||
      info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    throw std::runtime_error("get_install_path: the dynamic loader does not know this library");
  }
  // realpath gives an absolute name even when the library was loaded through
  // a relative one, and the file's own folder when it was reached by a link.
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(info.dli_fname, nullptr));
  if (!resolved) {
    const int error = errno;
    throw std::runtime_error(std::string("get_install_path: cannot resolve '") + info.dli_fname +
                             "': " + std::strerror(error));
  }
  return resolved.get();
}

}  // namespace

std::u16string get_install_path() {
  const std::string library = loadedLibraryFile();
  // library -> bin/linux64 -> bin -> <root>
  const std::string root = parentFolder(parentFolder(parentFolder(library)));
  return detail::to_utf16(root);
}

}  // namespace fl::filesystem
