// CommandLine: zycodesign's commands and their options, parsed with CLI11.
//
// The same conventions hold for every command: each option is given at most
// once (unless declared with addRepeatedOption), as "--name VALUE" or
// "--name=VALUE"; "--" ends the options and every
// argument after it is an operand (a file whose name starts with '-');
// -h/--help prints the command's own options to stdout and exits 0; wrong
// usage prints one line naming the problem and a pointer to --help to stderr,
// prints nothing to stdout, and exits 2.
//
// A command is one addCommand call with its options and operands declared
// on the CLI::App it returns; its CommandRun runs after a successful parse.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zy::codesign {

// Runs a parsed command; returns the process's exit status.
using CommandRun = std::function<int(std::ostream& out, std::ostream& err)>;

// What --help shows of one command besides its options.
struct CommandText {
  std::string usage;        // the synopsis after the command's name
  std::string description;  // paragraphs separated by blank lines
  std::string footer;       // after the options; may be empty
};

class CommandLine {
 public:
  // `text` describes the program itself; `version` is what --version
  // prints, computed only when asked for.
  CommandLine(const std::string& program, const CommandText& text,
              std::function<std::string()> version);

  CLI::App& root() { return *root_; }

  // Adds the command `name` under `parent` (the program when null), listed
  // there with `summary`. An empty `run` makes a command that only groups
  // the commands added under it; one of them must then be given.
  CLI::App& addCommand(const std::string& name, const std::string& summary, const CommandText& text,
                       CommandRun run, CLI::App* parent = nullptr);

  // Declares the operands of `command` (shown as `name`): its arguments that
  // are not options, and every argument after "--". How many a command
  // takes is checked by the command itself.
  void addOperands(CLI::App& command, const std::string& name, std::vector<std::string>& operands);

  // Declares the operands of a command that runs another program, as env
  // and timeout do: the first argument that is not an option, or the one
  // after a "--", and everything after it are operands, taken as they stand
  // ("--help" and "--" among them go to the program).
  void addPassThroughOperands(CLI::App& command, const std::string& name,
                              std::vector<std::string>& operands);

  // The exit statuses of `command` for wrong usage and a set-up error
  // (default 2), and for any other exception (default 2 as well: only a
  // verdict that a command returns itself is 1).
  void setExitStatuses(CLI::App& command, int usage, int failure);

  // Parses `args` (the arguments after the program name) and runs the
  // command given, calling `beforeCommand` first. "help [COMMAND]" is the
  // same as "[COMMAND] --help". A UsageError from the command is reported
  // like a parse error (exit status 2), a SetupError as "zycodesign
  // COMMAND: MESSAGE" and any other exception as "zycodesign COMMAND: WHAT",
  // with the command's exit statuses (setExitStatuses).
  int run(std::vector<std::string> args, std::ostream& out, std::ostream& err,
          const std::function<void()>& beforeCommand = {});

 private:
  struct Command {
    CommandRun run;
    std::vector<std::string>* operands = nullptr;
    bool passThrough = false;
    int usageStatus = 2;
    int failureStatus = 2;
  };

  int usageError(const CLI::App& command, const std::string& message, std::ostream& err) const;
  // Takes the operands of a pass-through command out of `args`, if one is
  // given; returns them.
  std::vector<std::string> passThroughTail(std::vector<std::string>& args) const;

  std::unique_ptr<CLI::App> root_;
  std::shared_ptr<std::map<const CLI::App*, CommandText>> texts_;
  std::map<const CLI::App*, Command> commands_;
};

// An option with one value; `value` stays empty unless it is given.
// `names` as CLI11 takes them ("--jobs", "-o,--output"); `valueName` is the
// placeholder --help shows ("N", "FILE", "skip|fingerprint|attribute").
CLI::Option& addOption(CLI::App& command, const std::string& names,
                       std::optional<std::string>& value, const std::string& valueName,
                       const std::string& help);

// An option with one value that may be given several times; `values` holds
// them in the order given.
CLI::Option& addRepeatedOption(CLI::App& command, const std::string& names,
                               std::vector<std::string>& values, const std::string& valueName,
                               const std::string& help);

// A flag: an option without a value.
CLI::Option& addFlag(CLI::App& command, const std::string& names, bool& value,
                     const std::string& help);

// "zycodesign verify": the program's name and the names of the commands
// down to `command`.
std::string commandPath(const CLI::App& command);

}  // namespace zy::codesign
