// The commands of zycodesign. Each add*Command function declares one
// command (or a group of them) with its options and operands on the tool's
// command line; the command writes its results to `out`, its complaints to
// `err`, and returns the process's exit status.
#pragma once

#include <string>

#include "command_line.hpp"

namespace zy::codesign {

// Exit statuses, the same rule for every command: 0 success, 1 a verdict (a
// file that is not properly codesigned), 2 wrong usage or a set-up error
// (anything that kept the command from its work or its verdict).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The rule in words, the closing paragraph of every command's --help (and of
// the manual pages, which say the same).
inline constexpr const char* kExitStatusText =
    "Exit status: 0 success; 1 a verdict: a file that is not properly codesigned (verify, "
    "inspect, policy from); 2 wrong usage or a set-up error: a bad option, or a trust store, "
    "fingerprint file, policy, key, PIN, module, time-stamp or input file that cannot be used "
    "(nothing is written then).";

// Thrown for wrong usage: the message says what is wrong.
struct UsageError {
  std::string message;
};

// Thrown when what the options name cannot be used (a trust store that
// cannot be read or holds no certificate, a fingerprint file with a bad
// line): nothing was verified. The message names the file (and the line).
struct SetupError {
  std::string message;
};

void addSignCommand(CommandLine& line);
void addPrepareCommand(CommandLine& line);
void addAttachCommand(CommandLine& line);
void addVerifyCommand(CommandLine& line);
void addExecCommand(CommandLine& line);
void addInspectCommand(CommandLine& line);
void addExplainCommand(CommandLine& line);
void addPolicyCommand(CommandLine& line);

// Reads a whole file as text; throws std::runtime_error naming it.
std::string readTextFile(const std::string& path);

}  // namespace zy::codesign
