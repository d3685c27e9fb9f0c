// Arguments: the options (each "--name VALUE", at most once) and the
// positional arguments of one command.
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
  // given twice.
  Arguments(const std::vector<std::string>& args, const std::set<std::string>& known);

  std::optional<std::string> option(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> options_;
  std::vector<std::string> positional_;
};

}  // namespace zy::codesign
