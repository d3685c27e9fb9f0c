// zycodesign explain: an entry of docs/errors.md for every error code, every
// reason id the library writes into its reports and every check label of its
// pinning entries, printed exactly as the document has it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.hpp"

namespace {

namespace fs = std::filesystem;
using zy::testing::runTool;

// The codes of the library's table.
std::vector<std::string> errorCodes() {
  std::vector<std::string> codes = {"-1"};
  for (int code = 0; code <= 22; ++code) {
    codes.push_back(std::to_string(code));
  }
  for (int code = 101; code <= 107; ++code) {
    codes.push_back(std::to_string(code));
  }
  return codes;
}

// Every reason id a report can carry, written out here.
const std::vector<std::string> kReasons = {
    "ok",
    "not-run",
    "verification.error",
    "file.unreadable",
    "file.not-found",
    "file.permission-denied",
    "file.not-regular",
    "file.empty",
    "file.not-elf",
    "file.malformed",
    "file.section-too-large",
    "file.bad-revocation",
    "file.not-signed",
    "file.no-certificate",
    "file.bad-certificate",
    "file.bad-chain",
    "timestamp.absent",
    "timestamp.unparsable",
    "timestamp.bad-time",
    "timestamp.future",
    "timestamp.status",
    "timestamp.error",
    "timestamp.untrusted-tsa",
    "timestamp.tsa-is-ca",
    "timestamp.digest",
    "timestamp.imprint-mismatch",
    "timestamp.required",
    "timestamp.tsa-revoked",
    "timestamp.tsa-revocation-unknown",
    "certificate.error",
    "chain.untrusted-root",
    "chain.invalid",
    "chain.revoked",
    "chain.revocation-unknown",
    "revocation.revoked",
    "revocation.missing",
    "chain.expired",
    "chain.not-yet-valid",
    "chain.policy",
    "chain.expired-at-signing-time",
    "chain.key-too-small",
    "signer.expired",
    "signer.expired-not-extended",
    "signer.not-yet-valid",
    "signer.outside-validity-at-signing-time",
    "signer.key-usage",
    "signer.extended-key-usage",
    "signer.is-ca",
    "signer.unsupported-key",
    "signer.rsa1024",
    "pinning.fingerprint-not-listed",
    "pinning.attribute-policy",
    "pinning.root-not-self-signed",
    "pinning.timestamp-required",
    "pinning.outside-signer-window",
    "pinning.signer-window-closed",
    "pinning.signer-mismatch",
    "pinning.rejected",
    "signature.mismatch",
    "signature.bad-key",
    "signature.digest",
    "signature.unsupported",
};

// Every check label of a pinning entry (SL=), written out here.
const std::vector<std::string> kPinningLabels = {
    "FP1", "FP2", "IP1", "NS",  "ABP1", "ABP2", "ABP3", "ABP4", "ABP5", "ABP6",
    "PT1", "PC0", "PC1", "PC2", "PC3",  "PC4",  "PC5",  "PW1",  "PW2",  "PW3",
};

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entries of docs/errors.md as a reader of the document sees them: a
// "### KEYS: title" heading, the lines up to the next heading; the entry is
// the title, a blank line and those lines without the blank lines around
// them.
std::map<std::string, std::string> documentEntries() {
  std::map<std::string, std::string> entries;
  std::istringstream lines(readText(fs::path(ZY_SOURCE_DIR) / "docs" / "errors.md"));
  std::string title;
  std::vector<std::string> body;
  const auto finish = [&] {
    if (title.empty()) {
      return;
    }
    while (!body.empty() && body.back().empty()) {
      body.pop_back();
    }
    std::size_t first = 0;
    while (first < body.size() && body[first].empty()) {
      ++first;
    }
    std::string entry = title + "\n\n";
    for (std::size_t i = first; i < body.size(); ++i) {
      entry += body[i] + "\n";
    }
    std::istringstream keys(title.substr(0, title.find(": ")));
    for (std::string key; std::getline(keys, key, ',');) {
      entries[key.substr(key.find_first_not_of(' '))] = entry;
    }
    title.clear();
    body.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#", 0) == 0) {
      finish();
      if (line.rfind("### ", 0) == 0) {
        title = line.substr(4);
      }
    } else if (!title.empty()) {
      body.push_back(line);
    }
  }
  finish();
  return entries;
}

TEST(ZycodesignExplain, EveryCodeAndReasonPrintsItsEntryOfTheDocument) {
  const std::map<std::string, std::string> entries = documentEntries();
  std::vector<std::string> keys = errorCodes();
  keys.insert(keys.end(), kReasons.begin(), kReasons.end());
  keys.insert(keys.end(), kPinningLabels.begin(), kPinningLabels.end());
  for (const std::string& key : keys) {
    const auto entry = entries.find(key);
    ASSERT_NE(entry, entries.end()) << "docs/errors.md has no entry for " << key;
    // Each entry says what the key means and what to do about it.
    EXPECT_NE(entry->second.find("\nWhat to do: "), std::string::npos) << key;
    const zy::testing::ToolResult explained = runTool({"explain", key});
    EXPECT_EQ(explained.exitCode, 0) << key << ": " << explained.err;
    EXPECT_EQ(explained.out, entry->second) << key;
  }
  // And the document explains nothing else.
  std::set<std::string> known(keys.begin(), keys.end());
  for (const auto& [key, entry] : entries) {
    EXPECT_EQ(known.count(key), 1u) << "docs/errors.md explains an unknown key " << key;
  }
}

// The quoted literals of the library's sources that `literal` matches (its
// first group).
std::set<std::string> writtenLiterals(const std::regex& literal) {
  std::set<std::string> written;
  for (const char* folder : {"src/api", "src/pipeline", "src/report", "src/elf", "src/timestamp",
                             "src/core", "src/policy", "src/pinning"}) {
    for (const auto& file : fs::recursive_directory_iterator(fs::path(ZY_SOURCE_DIR) / folder)) {
      if (!file.is_regular_file()) {
        continue;
      }
      const std::string text = readText(file.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), literal);
           it != std::sregex_iterator(); ++it) {
        written.insert((*it)[1].str());
      }
    }
  }
  return written;
}

// The written-out lists above against the library's sources: a reason id or
// pinning label added there without an entry, or one the library no longer
// writes, fails.
TEST(ZycodesignExplain, TheListHoldsTheReasonsTheLibraryWrites) {
  const std::regex literal(
      "\"((file|timestamp|certificate|chain|revocation|signer|pinning|signature|verification)\\.[a-"
      "z0-9-]+|ok|"
      "not-run)\"");
  const std::set<std::string> listed(kReasons.begin(), kReasons.end());
  EXPECT_EQ(writtenLiterals(literal), listed);
}

TEST(ZycodesignExplain, TheListHoldsThePinningLabelsTheLibraryWrites) {
  const std::regex literal("\"((FP|IP|ABP|PT|PC|PW)[0-9]|NS)\"");
  const std::set<std::string> listed(kPinningLabels.begin(), kPinningLabels.end());
  EXPECT_EQ(writtenLiterals(literal), listed);
}

}  // namespace
