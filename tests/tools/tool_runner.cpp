/*
 * Starts a program as a child process, waits for it and returns its exit code with everything it
 * wrote. The child's stdout and stderr go to files in a temporary directory rather than pipes, so
 * a large output cannot fill a pipe and block the child while the parent waits. The files are read
 * once the child has ended.
 */
#include "tool_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_pki.hpp"

extern char** environ;

namespace zy::testing {

std::filesystem::path toolPath() {
  const char* build = std::getenv("ZY_BUILD_DIR");
  if (build == nullptr) {
    throw std::runtime_error("ZY_BUILD_DIR is not set");
  }
  return std::filesystem::path(build) / "bin" / "linux64" / "zycodesign";
}

ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& program,
                   const std::filesystem::path& input) {
  const TempDir dir;
  const std::filesystem::path outFile = dir.path() / "out";
  const std::filesystem::path errFile = dir.path() / "err";
  const std::string executable = program.empty() ? toolPath().string() : program.string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child, so the test's own stdin, stdout and stderr stay as they are.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The pointers refer to the strings in executable and args, which outlive the spawn call.
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + executable);
  }
  int status = 0;
  // waitpid returns -1 when a signal interrupts it, so the wait is repeated.
  while (::waitpid(child, &status, 0) < 0) {
  }
  const auto slurp = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  ToolResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(outFile);
  result.err = slurp(errFile);
  return result;
}

}  // namespace zy::testing
