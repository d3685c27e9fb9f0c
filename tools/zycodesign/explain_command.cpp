/*
 * Looks up one error code or reason id in the built-in entries and prints the entry's text. The
 * command's callback hands the parsed operand to a linear search; a wrong operand count or an
 * unknown key throws UsageError before anything reaches `out`.
 */
#include <memory>

#include "commands.hpp"
#include "error_entries.hpp"

namespace zy::codesign {

const char* findErrorEntry(std::string_view key) {
  for (std::size_t i = 0; i < kErrorEntryKeyCount; ++i) {
    // An exact text match, so "9" does not find a key "09"; keys that share an entry index print
    // the same text.
    if (key == kErrorEntryKeys[i].key) {
      return kErrorEntryTexts[kErrorEntryKeys[i].entry];
    }
  }
  return nullptr;
}

namespace {

int runExplain(const std::vector<std::string>& operands, std::ostream& out) {
  if (operands.size() != 1) {
    throw UsageError{"explain needs one error code or reason id"};
  }
  const char* entry = findErrorEntry(operands.front());
  if (entry == nullptr) {
    throw UsageError{"no entry for '" + operands.front() +
                     "'; give an error code (9, -1) or a reason id (chain.untrusted-root)"};
  }
  out << entry;
  return kExitOk;
}

}  // namespace

void addExplainCommand(CommandLine& line) {
  // Shared with the callback, so the vector that addOperands takes by reference outlives this
  // function.
  auto operands = std::make_shared<std::vector<std::string>>();
  CLI::App& command = line.addCommand(
      "explain", "say what an error code or reason id means and what to do",
      {"CODE|REASON",
       "Prints the entry of docs/errors.md for an error code of the library (as in \"Error 9: "
       "...\" or \"Invalid Binary: 14\") or for the reason id of a check (as verify prints it, "
       "for example chain.untrusted-root): what it means and what to do.",
       "Exit status: 0 when there is an entry, 2 for wrong usage or an unknown code or reason."},
      [operands](std::ostream& out, std::ostream&) { return runExplain(*operands, out); });
  line.addOperands(command, "CODE|REASON", *operands);
}

}  // namespace zy::codesign
