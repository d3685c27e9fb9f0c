/*
 * Builds the --help text of one command as a single string. make_help looks up the command's prose
 * by its CLI::App address, then collects subcommands and options as pairs of name and description,
 * which table sets in two columns. Prose and descriptions both go through wrapText, so the rules
 * for filling lines sit in one place.
 */
#include "help_formatter.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

namespace zy::codesign {

namespace {

constexpr std::size_t kWidth = 79;
// Option names longer than this put their description on the next line.
constexpr std::size_t kMaxLabel = 26;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// "-h, --help" or "--jobs N": the names of an option and its value.
std::string optionLabel(const CLI::Option& option) {
  std::string label;
  for (const std::string& name : option.get_snames()) {
    label += (label.empty() ? "-" : ", -") + name;
  }
  for (const std::string& name : option.get_lnames()) {
    label += (label.empty() ? "--" : ", --") + name;
  }
  if (option.get_type_size() != 0) {
    label += " " + option.get_type_name();
  }
  return label;
}

// Each entry as "  NAME  TEXT", the texts aligned in one column.
std::string table(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Names over kMaxLabel do not count here, so one long name cannot push the descriptions far to
  // the right. With "--jobs N" (8) and "-h, --help" (10) the column is 10 + 4 = 14.
  std::size_t column = 0;
  for (const auto& [name, text] : entries) {
    if (name.size() <= kMaxLabel) {
      column = std::max(column, name.size());
    }
  }
  column += 4;  // two spaces before the name, two after it
  std::string out;
  for (const auto& [name, text] : entries) {
    std::string line = "  " + name;
    if (text.empty()) {
      out += line + "\n";
      continue;
    }
    std::string wrapped = wrapText(text, column, kWidth);
    // wrapText indents the first line too, and that margin is cut off where the padded name takes
    // its place: at column 14, "  --jobs N" gains 4 spaces and the text loses 14. An over-long
    // name fails the test and gets its own line.
    if (line.size() + 2 <= column) {
      line.append(column - line.size(), ' ');
      wrapped.erase(0, column);
    } else {
      line += "\n";
    }
    out += line + wrapped;
  }
  return out;
}

}  // namespace

std::string wrapText(const std::string& text, std::size_t indent, std::size_t width) {
  const std::string margin(indent, ' ');
  std::string out;
  std::string line;
  const auto flush = [&] {
    if (!line.empty()) {
      out += margin + line + "\n";
      line.clear();
    }
  };
  for (const std::string& input : splitLines(text)) {
    if (input.empty()) {
      flush();
      out += "\n";
      continue;
    }
    // The pending paragraph is written first, or the kept line would overtake it.
    if (input.front() == ' ') {
      flush();
      out += margin + input + "\n";
      continue;
    }
    std::istringstream words(input);
    for (std::string word; words >> word;) {
      // The 1 is the joining space. At indent 14 and width 79, a 60-character line still takes a
      // 4-letter word (14 + 60 + 1 + 4 = 79) but not a 5-letter one. A word too long for the width
      // stands alone, unbroken.
      if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
        flush();
      }
      line += (line.empty() ? "" : " ") + word;
    }
  }
  flush();
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  const auto found = texts_->find(app);
  const CommandText text = found == texts_->end() ? CommandText{} : found->second;
  std::string out = "Usage: " + commandPath(*app) + (text.usage.empty() ? "" : " ") + text.usage +
                    "\n" + wrapText(text.description, 0, kWidth);

  std::vector<std::pair<std::string, std::string>> commands;
  // The empty filter makes CLI11 return the declared subcommands; the overload without one returns
  // those parsed.
  for (const CLI::App* command : app->get_subcommands({})) {
    commands.emplace_back(command->get_name(), command->get_description());
  }
  if (!commands.empty()) {
    out += "\nCommands:\n" + table(commands);
  }

  // Declaration order, with --help and --version at the end.
  std::vector<std::pair<std::string, std::string>> options;
  const auto add = [&options](const CLI::Option* option) {
    if (option != nullptr) {
      options.emplace_back(optionLabel(*option), option->get_description());
    }
  };
  for (const CLI::Option* option : app->get_options()) {
    if (option->nonpositional() && option != app->get_help_ptr() &&
        option != app->get_version_ptr()) {
      add(option);
    }
  }
  add(app->get_help_ptr());
  add(app->get_version_ptr());
  out += "\nOptions:\n" + table(options);

  if (!text.footer.empty()) {
    out += "\n" + wrapText(text.footer, 0, kWidth);
  }
  return out;
}

}  // namespace zy::codesign
