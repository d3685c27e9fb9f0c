/*
 * Builds policy texts in memory and writes each as one file of the policy corpus. A complete
 * signer text is the common prefix: some seeds add further tables to it, the rest add one deeply
 * nested construct, so a parser gets through ordinary input first.
 */
#include "policy_seeds.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace zy::fuzz {

namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += part;
  }
  return text;
}

void write(const fs::path& file, const std::string& text) {
  // Opening the stream does not create folders, so the seeds folder must exist before the first
  // write.
  std::ofstream out(file, std::ios::binary);
  out << text;
}

}  // namespace

void writePolicySeeds(const fs::path& seeds) {
  const std::string signer =
      "[[signer]]\nname = \"release\"\nnot_before = 2026-01-01\nnot_after = "
      "2027-12-31T23:59:59Z\n[signer.leaf]\nsha256 = [\"" +
      std::string(64, 'A') +
      "\"]\nsubject = { O = \"Example Corp\", C = \"US\" }\neku = [\"codeSigning\"]\n"
      "policies = [\"2.23.140.1.4.1\"]\n[signer.root]\nissuer = { CN = \"Example Root CA\" }\n";
  const std::string requirements =
      "[requirements]\ntimestamp = \"required\"\ntimestamp_extends_validity = false\n"
      "min_rsa_bits = 3072\n";
  write(seeds / "signer", signer);
  write(seeds / "signer-requirements", signer + requirements);
  write(seeds / "two-signers", signer + "[[signer]]\n[signer.intermediate]\nsha256 = [\"" +
                                   std::string(64, 'b') + "\"]\n");
  write(seeds / "strings-with-brackets",
        signer + "# [[{{ ... ]]}}\n[signer.root]\nsubject = { CN = \"[[a.b]] {c.d}\" }\n");

  // Each text is before, part repeated, then after: two levels of dotted-key would give "a.a.a =
  // 1". The inline tables and arrays are left unclosed.
  const struct {
    const char* name;
    std::string part;
    std::string before;
    std::string after;
  } deep[] = {
      {"dotted-key", ".a", "a", " = 1\n"},
      {"table-header", ".a", "[a", "]\n"},
      {"array-of-tables-header", ".a", "[[a", "]]\n"},
      {"inline-tables", "{ a = ", "a = ", "1\n"},
      {"arrays", "[", "a = ", "\n"},
  };
  for (const auto& d : deep) {
    for (const std::size_t levels : {std::size_t{28}, std::size_t{29}, std::size_t{50000}}) {
      // Under [signer.leaf]'s two levels and beside a signer that loads.
      write(seeds / ("deep-" + std::string(d.name) + "-" + std::to_string(levels)),
            signer + d.before + repeated(d.part, levels) + d.after);
    }
  }
}

}  // namespace zy::fuzz
