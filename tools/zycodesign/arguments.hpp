// Arguments: the options (each "--name VALUE", at most once), the flags
// (each "--name", at most once) and the positional arguments of one command.
// "--" ends the options: everything after it is positional, so a file whose
// name starts with '-' can still be named.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zy::codesign {

class Arguments {
 public:
  // Throws UsageError for an unknown option, a missing value or an option
  // or flag given twice.
  Arguments(const std::vector<std::string>& args, const std::set<std::string>& known,
            const std::set<std::string>& flags = {});

  std::optional<std::string> option(const std::string& name) const;
  bool flag(const std::string& name) const { return flags_.count(name) != 0; }
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> options_;
  std::set<std::string> flags_;
  std::vector<std::string> positional_;
};

// The decimal number `text` of an option, from 1 to `limit`; throws
// UsageError naming `option` for anything else.
unsigned long long positiveNumber(const std::string& text, unsigned long long limit,
                                  const char* option);

}  // namespace zy::codesign
