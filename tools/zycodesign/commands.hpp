// The three commands of zycodesign. Each takes the arguments after its
// name, writes its results to `out` and its complaints to `err`, and
// returns the process's exit status.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zy::codesign {

// Exit statuses: 0 success (for verify: properly codesigned), 1 failure or
// a file that is not properly codesigned, 2 wrong usage.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Thrown for wrong usage: the message says what is wrong.
struct UsageError {
  std::string message;
};

int runSign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runVerify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Reads a whole file as text; throws std::runtime_error naming it.
std::string readTextFile(const std::string& path);

}  // namespace zy::codesign
