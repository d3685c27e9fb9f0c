// Prints the installation folder of the libzyflfilesystem.so this program
// loaded (found next to itself through its $ORIGIN run path).
#include <cstdio>
#include <exception>

#include "fl/filesystem/path.hpp"

int main() {
  try {
    const std::string root =
        fl::filesystem::detail::to_filesystem(fl::filesystem::get_install_path());
    std::fputs(root.c_str(), stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
