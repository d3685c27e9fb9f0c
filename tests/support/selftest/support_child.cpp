// Child program of the TempInstall self-test: prints the installation folder
// the file-system service finds, echoes its arguments and one environment
// variable, and exits with the status given as first argument.
#include <fl/filesystem/path.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  std::printf("install=%s\n",
              fl::filesystem::detail::to_filesystem(fl::filesystem::get_install_path()).c_str());
  const char* marker = std::getenv("ZY_CHILD_MARKER");
  std::printf("marker=%s\n", marker != nullptr ? marker : "(unset)");
  std::printf("home=%s\n", std::getenv("HOME") != nullptr ? "set" : "unset");
  if (argc > 2 && std::string(argv[2]) == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));  // until killed
  }
  std::fprintf(stderr, "args=%d\n", argc - 1);
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
