#include "arguments.hpp"

#include "commands.hpp"

namespace zy::codesign {

Arguments::Arguments(const std::vector<std::string>& args, const std::set<std::string>& known) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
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

}  // namespace zy::codesign
