// Child program of the escape-hatch tests, run from a temporary installation
// root with the shared library beside it. Public interface only.
//
//   escape_hatch_child probe                 prints "1" or "0"
//   escape_hatch_child probe-twice create P  asks, creates file P, asks again: "00"
//   escape_hatch_child probe-twice remove P  asks, removes file P, asks again: "11"
#include <codesigning_verifier/pinning.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace {

char digit(bool value) { return value ? '1' : '0'; }

}  // namespace

int main(int argc, char** argv) {
  using foundation::codesigning_verifier::usingFingerprintEscapeHatch;
  try {
    if (argc == 2 && std::strcmp(argv[1], "probe") == 0) {
      std::printf("%c\n", digit(usingFingerprintEscapeHatch()));
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "probe-twice") == 0) {
      const bool first = usingFingerprintEscapeHatch();
      if (std::strcmp(argv[2], "create") == 0) {
        std::ofstream(argv[3]).put('x');
      } else if (std::remove(argv[3]) != 0) {
        std::fprintf(stderr, "cannot remove %s\n", argv[3]);
        return 3;
      }
      const bool second = usingFingerprintEscapeHatch();
      std::printf("%c%c\n", digit(first), digit(second));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception: %s\n", e.what());
    return 4;
  }
  std::fprintf(stderr, "usage: escape_hatch_child probe | probe-twice create|remove PATH\n");
  return 2;
}
