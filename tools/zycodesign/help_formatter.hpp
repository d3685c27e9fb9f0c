// HelpFormatter: the text of zycodesign's --help, laid out like the help of
// GNU programs and wrapped at 79 columns:
//
//   Usage: zycodesign verify [OPTION]... [--] FILE...
//   Verifies each FILE ...
//
//   Commands:                      (when commands are added under it)
//     sign      write a signed copy of an ELF file
//
//   Options:
//     --jobs N              verify up to N files at once ...
//     -h, --help            show this help and exit
//
//   FOOTER
//
// A command shows only its own options, --help (and --version) last.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <string>

#include "command_line.hpp"

namespace zy::codesign {

class HelpFormatter : public CLI::FormatterBase {
 public:
  explicit HelpFormatter(std::shared_ptr<const std::map<const CLI::App*, CommandText>> texts)
      : texts_(std::move(texts)) {}

  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::shared_ptr<const std::map<const CLI::App*, CommandText>> texts_;
};

// wrapText: `text` with its paragraphs (separated by blank lines) filled to
// `width` columns and every line indented by `indent` spaces. Lines that
// start with a space are kept as they are (examples, lists).
std::string wrapText(const std::string& text, std::size_t indent, std::size_t width);

}  // namespace zy::codesign
