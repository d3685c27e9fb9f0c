#include "command_line.hpp"

#include <algorithm>
#include <exception>

#include "commands.hpp"
#include "help_formatter.hpp"
#include "secret_text.hpp"

namespace zy::codesign {

namespace {

// The deepest command on the command line: the program when none was given.
const CLI::App& selectedCommand(const CLI::App& root) {
  const CLI::App* command = &root;
  while (!command->get_subcommands().empty()) {
    command = command->get_subcommands().front();
  }
  return *command;
}

// The command, from `command` up to the program, that CLI11 left arguments
// with, and the first of them; `command` itself when none did.
std::pair<const CLI::App*, std::string> leftOver(const CLI::App& command) {
  for (const CLI::App* at = &command; at != nullptr; at = at->get_parent()) {
    const std::vector<std::string> left = at->remaining();
    if (!left.empty()) {
      return {at, left.front()};
    }
  }
  return {&command, {}};
}

bool looksLikeOption(const std::string& argument) {
  return argument.size() > 1 && argument.front() == '-';
}

// CLI11's messages begin with the option's name: "--jobs: At Most 1 ...".
std::string nameBefore(const std::string& message, const std::string& separator) {
  return message.substr(0, message.find(separator));
}

// One line naming what is wrong, in the tool's words, for an error that
// CLI11 raised while `command` was being parsed. CLI11 names the problem
// through the type of the exception and the option's name at the start of
// its message; the tests of the tool pin each of these texts.
std::string usageMessage(const CLI::ParseError& error, const CLI::App& command) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
      dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const auto [where, first] = leftOver(command);
    if (!first.empty()) {
      if (looksLikeOption(first)) {
        return "unknown option '" + first + "'";
      }
      return (where->get_subcommands({}).empty() ? "unexpected argument '" : "unknown command '") +
             first + "'";
    }
    if (command.get_require_subcommand_min() > 0 && command.get_subcommands().empty()) {
      return "missing command";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (what.find(" was given a disallowed flag override") != std::string::npos) {
      // This message alone names the option without its dashes.
      const std::string name = nameBefore(what, " was given");
      return "option '" + (looksLikeOption(name) ? name : "--" + name) + "' takes no value";
    }
    if (what.find(": At Most ") != std::string::npos) {
      return "option '" + nameBefore(what, ":") + "' given twice";
    }
    return "option '" + nameBefore(what, ":") + "' needs a value";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const std::string separator = " excludes ";
    const std::size_t at = what.find(separator);
    if (at != std::string::npos) {
      const std::string first = what.substr(0, at);
      const std::string second = what.substr(at + separator.size());
      std::string message = first + " and " + second + " exclude each other";
      // A policy's requirements and a fingerprint file do not combine; the
      // policy pins a fingerprint itself.
      const auto policyFlag = [](const std::string& name) {
        return name.rfind("--require-", 0) == 0 || name == "--crl" || name == "--check-revocation";
      };
      if ((first == "--fingerprints" && policyFlag(second)) ||
          (second == "--fingerprints" && policyFlag(first))) {
        message += "; pin the signer's fingerprint with --require-leaf SHA256 instead";
      }
      return message;
    }
  }
  return what;
}

}  // namespace

std::string commandPath(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* parent = command.get_parent(); parent != nullptr;
       parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

CommandLine::CommandLine(const std::string& program, const CommandText& text,
                         std::function<std::string()> version)
    : root_(std::make_unique<CLI::App>("", program)),
      texts_(std::make_shared<std::map<const CLI::App*, CommandText>>()) {
  // Set before any command is added: commands take the program's formatter
  // and help flag when they are made.
  root_->formatter(std::make_shared<HelpFormatter>(texts_));
  root_->set_help_flag("-h,--help", "show this help and exit");
  root_->set_version_flag("--version", std::move(version),
                          "show the version and the OpenSSL library in use, and exit");
  root_->require_subcommand(1);
  (*texts_)[root_.get()] = text;
}

CLI::App& CommandLine::addCommand(const std::string& name, const std::string& summary,
                                  const CommandText& text, CommandRun run, CLI::App* parent) {
  CLI::App* command = (parent != nullptr ? parent : root_.get())->add_subcommand(name, summary);
  (*texts_)[command] = text;
  if (run) {
    commands_[command].run = std::move(run);
  } else {
    command->require_subcommand(1);
  }
  return *command;
}

void CommandLine::addOperands(CLI::App& command, const std::string& name,
                              std::vector<std::string>& operands) {
  command.add_option(name, operands);
  commands_[&command].operands = &operands;
}

void CommandLine::addPassThroughOperands(CLI::App& command, const std::string& name,
                                         std::vector<std::string>& operands) {
  (void)name;  // shown in the usage line only; CLI11 never sees the operands
  Command& entry = commands_[&command];
  entry.operands = &operands;
  entry.passThrough = true;
}

void CommandLine::setExitStatuses(CLI::App& command, int usage, int failure) {
  Command& entry = commands_[&command];
  entry.usageStatus = usage;
  entry.failureStatus = failure;
}

int CommandLine::usageError(const CLI::App& command, const std::string& message,
                            std::ostream& err) const {
  const std::string path = commandPath(command);
  err << path << ": " << withoutPinValue(message) << "\nTry '" << path
      << " --help' for more information.\n";
  const auto entry = commands_.find(&command);
  return entry != commands_.end() ? entry->second.usageStatus : kExitUsage;
}

std::vector<std::string> CommandLine::passThroughTail(std::vector<std::string>& args) const {
  // The program's own options come first; the command is the first
  // argument that is not one.
  std::size_t at = 0;
  while (at < args.size() && looksLikeOption(args[at])) {
    ++at;
  }
  if (at == args.size()) {
    return {};
  }
  const auto entry = std::find_if(commands_.begin(), commands_.end(), [&](const auto& candidate) {
    return candidate.second.passThrough && candidate.first->get_parent() == root_.get() &&
           candidate.first->get_name() == args[at];
  });
  if (entry == commands_.end()) {
    return {};
  }
  const CLI::App* command = entry->first;
  for (std::size_t i = at + 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--" || !looksLikeOption(argument)) {
      std::vector<std::string> tail(
          args.begin() + static_cast<std::ptrdiff_t>(i) + (argument == "--" ? 1 : 0), args.end());
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      return tail;
    }
    // An option's value is not the first operand: "--trust-store FILE".
    const CLI::Option* option =
        argument.find('=') == std::string::npos ? command->get_option_no_throw(argument) : nullptr;
    if (option != nullptr && option->get_items_expected_max() > 0) {
      ++i;
    }
  }
  return {};
}

int CommandLine::run(std::vector<std::string> args, std::ostream& out, std::ostream& err,
                     const std::function<void()>& beforeCommand) {
  if (!args.empty() && args.front() == "help") {  // "help [COMMAND]" is "[COMMAND] --help"
    args.erase(args.begin());
    args.insert(std::find(args.begin(), args.end(), "--"), "--help");
  }
  // CLI11 lets "--" end a command once its operands are satisfied, and the
  // operands after it then go to the program; the tool takes them itself.
  std::vector<std::string> tail = passThroughTail(args);
  const auto marker = std::find(args.begin(), args.end(), "--");
  if (tail.empty() && marker != args.end()) {
    tail.assign(marker + 1, args.end());
    args.erase(marker, args.end());
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    root_->parse(args);
  } catch (const CLI::CallForHelp&) {
    // "zycodesign frob --help": CLI11 stops at --help before it finds that
    // there is no command "frob".
    const CLI::App& command = selectedCommand(*root_);
    const auto [where, first] = leftOver(command);
    if (!first.empty() && !where->get_subcommands({}).empty() && where->get_subcommands().empty()) {
      return usageError(
          *where, (looksLikeOption(first) ? "unknown option '" : "unknown command '") + first + "'",
          err);
    }
    out << root_->help();
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    const CLI::App& command = selectedCommand(*root_);
    const std::string message = usageMessage(error, command);
    const bool leftOverError = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr ||
                               dynamic_cast<const CLI::RequiredError*>(&error) != nullptr;
    return usageError(leftOverError ? *leftOver(command).first : command, message, err);
  }

  const CLI::App& command = selectedCommand(*root_);
  Command& chosen = commands_.at(&command);
  if (!tail.empty()) {
    if (chosen.operands == nullptr) {
      return usageError(command, "unexpected argument '" + tail.front() + "'", err);
    }
    chosen.operands->insert(chosen.operands->end(), tail.begin(), tail.end());
  }
  if (beforeCommand) {
    beforeCommand();
  }
  try {
    return chosen.run(out, err);
  } catch (const UsageError& usage) {
    return usageError(command, usage.message, err);
  } catch (const SetupError& setup) {
    err << commandPath(command) << ": " << withoutPinValue(setup.message) << "\n";
    return chosen.usageStatus;
  } catch (const std::exception& failure) {
    // Whatever stopped a command is no verdict: a command says 1 itself.
    err << commandPath(command) << ": " << withoutPinValue(failure.what()) << "\n";
    return chosen.failureStatus;
  }
}

CLI::Option& addOption(CLI::App& command, const std::string& names,
                       std::optional<std::string>& value, const std::string& valueName,
                       const std::string& help) {
  CLI::Option* option = command.add_option_function<std::string>(
      names, [&value](const std::string& given) { value = given; }, help);
  option->type_name(valueName);
  return *option;
}

CLI::Option& addRepeatedOption(CLI::App& command, const std::string& names,
                               std::vector<std::string>& values, const std::string& valueName,
                               const std::string& help) {
  CLI::Option* option = command.add_option(names, values, help);
  // One value per occurrence, so that "--name A FILE" leaves FILE an operand.
  option->expected(1)->allow_extra_args(false)->multi_option_policy(
      CLI::MultiOptionPolicy::TakeAll);
  option->type_name(valueName);
  return *option;
}

CLI::Option& addFlag(CLI::App& command, const std::string& names, bool& value,
                     const std::string& help) {
  CLI::Option* option = command.add_flag(names, value, help);
  option->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
  return *option;
}

}  // namespace zy::codesign
