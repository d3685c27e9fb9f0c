/*
 * Answers what an error code or reason id means from two tables: rows of keys, each holding an
 * index into a table of texts, so that several keys can share one text. The explain command prints
 * the whole text for one key, or the keys alone with --list, while errorEntryTitle cuts just the
 * title out of the text's first line.
 */
#include <memory>

#include "commands.hpp"
#include "error_entries.hpp"

namespace zy::codesign {

// A linear scan for an exact match; an unknown key, the empty one included, gives null unless the
// table lists it, so callers test the result before using it.
const char* findErrorEntry(std::string_view key) {
  for (std::size_t i = 0; i < kErrorEntryKeyCount; ++i) {
    if (key == kErrorEntryKeys[i].key) {
      return kErrorEntryTexts[kErrorEntryKeys[i].entry];
    }
  }
  return nullptr;
}

// A first line "Error 9: bad digest" gives "bad digest": the cut is at the first ": ", and later
// colons stay in the title. The view points into the table's text. An unknown key and a first line
// without ": " both give an empty view.
std::string_view errorEntryTitle(std::string_view key) {
  const char* entry = findErrorEntry(key);
  if (entry == nullptr) {
    return {};
  }
  const std::string_view text(entry);
  const std::string_view heading = text.substr(0, text.find('\n'));
  const std::size_t colon = heading.find(": ");
  return colon == std::string_view::npos ? std::string_view() : heading.substr(colon + 2);
}

namespace {

struct ExplainOptions {
  bool list = false;
  std::vector<std::string> operands;
};

int runExplain(const ExplainOptions& options, std::ostream& out) {
  const std::vector<std::string>& operands = options.operands;
  if (options.list) {
    if (!operands.empty()) {
      throw UsageError{"--list takes no code or reason id"};
    }
    for (std::size_t i = 0; i < kErrorEntryKeyCount; ++i) {
      out << kErrorEntryKeys[i].key << "\n";
    }
    return kExitOk;
  }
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
  // The parser fills these options after this function has returned; the handler's copy of the
  // pointer keeps them alive until then.
  auto options = std::make_shared<ExplainOptions>();
  CLI::App& command = line.addCommand(
      "explain", "say what an error code or reason id means and what to do",
      {"CODE|REASON | --list",
       "Prints the entry of docs/errors.md for an error code of the library (as in \"Error 9: "
       "...\" or \"Invalid Binary: 14\") or for the reason id of a check (as verify prints it, "
       "for example chain.untrusted-root): what it means and what to do.",
       kExitStatusText},
      [options](std::ostream& out, std::ostream&) { return runExplain(*options, out); });
  addFlag(command, "--list", options->list,
          "print every error code and reason id that has an entry, one per line");
  line.addOperands(command, "CODE|REASON", options->operands);
}

}  // namespace zy::codesign
