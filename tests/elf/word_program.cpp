// A program that says which one it is: its word (ZY_WORD, set when it is
// built), then its arguments, argv[0] first, and ZY_WORD_ENV when it is
// set; it exits with the status ZY_WORD_EXIT names (0 without it). Built as
// "good" and "evil" for the tests of running verified programs.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("%s", ZY_WORD);
  for (int i = 0; i < argc; ++i) {
    std::printf(" %s", argv[i]);
  }
  if (const char* value = std::getenv("ZY_WORD_ENV")) {
    std::printf(" env=%s", value);
  }
  std::printf("\n");
  const char* status = std::getenv("ZY_WORD_EXIT");
  return status != nullptr ? std::atoi(status) : 0;
}
