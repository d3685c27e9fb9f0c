/*
 * Splits the words of one command into options, flags and positional arguments in a single pass
 * from left to right, and turns option text into bounded numbers. Bad input ends in a thrown
 * UsageError, so lookups only ever see a completed parse.
 */
#include "arguments.hpp"

#include <exception>

#include "commands.hpp"

namespace zy::codesign {

Arguments::Arguments(const std::vector<std::string>& args, const std::set<std::string>& known,
                     const std::set<std::string>& flags) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positional_.insert(positional_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
      break;
    }
    // An empty string and a lone "-" are too short to be options, so both are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    if (flags.count(arg) != 0) {
      if (!flags_.insert(arg).second) {
        throw UsageError{"option '" + arg + "' given twice"};
      }
      continue;
    }
    if (known.count(arg) == 0) {
      throw UsageError{"unknown option '" + arg + "'"};
    }
    if (i + 1 == args.size()) {
      throw UsageError{"option '" + arg + "' needs a value"};
    }
    if (!options_.emplace(arg, args[++i]).second) {
      throw UsageError{"option '" + arg + "' given twice"};
    }
  }
}

std::optional<std::string> Arguments::option(const std::string& name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) {
    return std::nullopt;
  }
  return found->second;
}

unsigned long long positiveNumber(const std::string& text, unsigned long long limit,
                                  const char* option) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stoull stops at the first character that is no digit: "12x" gives `used` 2 against a size of 3
  // and is refused. It also accepts "-1" by wrapping round, hence the test for '-'.
  if (text.empty() || text[0] == '-' || used != text.size() || value == 0 || value > limit) {
    throw UsageError{std::string(option) + " needs a number from 1 to " + std::to_string(limit)};
  }
  return value;
}

}  // namespace zy::codesign
