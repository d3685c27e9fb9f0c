// The table of reason ids against docs/errors.md: every row has its entry,
// and the entry names the row's check and code.
#include "core/reasons.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace cv = foundation::codesigning_verifier;

std::string documentText() {
  std::ifstream in(std::string(ZY_SOURCE_DIR) + "/docs/errors.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line of the entry "### ID: ..." that starts with "Check: ".
std::string checkLineOf(const std::string& document, const std::string& id) {
  const std::size_t heading = document.find("\n### " + id + ": ");
  if (heading == std::string::npos) {
    return "";
  }
  const std::size_t check = document.find("\nCheck: ", heading);
  const std::size_t next = document.find("\n### ", heading + 1);
  if (check == std::string::npos || (next != std::string::npos && check > next)) {
    return "";
  }
  return document.substr(check + 1, document.find('\n', check + 1) - check - 1);
}

TEST(Reasons, EachRowIsDocumentedWithItsCheckAndCode) {
  const std::string document = documentText();
  ASSERT_FALSE(document.empty());
  std::set<std::string> ids;
  for (const cv::Reason* reason : cv::kReasons) {
    EXPECT_TRUE(ids.insert(reason->id).second) << "twice: " << reason->id;
    EXPECT_EQ(cv::findReason(reason->id), reason) << reason->id;
    if (*reason->check == '\0') {
      continue;  // ok, not-run and verification.error belong to every check
    }
    const std::string line = checkLineOf(document, reason->id);
    const std::string check = std::string("Check: ") + reason->check;
    EXPECT_EQ(line.rfind(check, 0), 0u) << reason->id << ": " << line;
    if (reason->code) {
      const std::string code = "Code " + std::to_string(static_cast<int>(*reason->code)) + ".";
      EXPECT_EQ(line.find(code), check.size() + 2) << reason->id << ": " << line;
    } else {  // no single code ("Code 9 for fingerprint stores, 21 for ...", or none)
      EXPECT_FALSE(std::regex_search(line, std::regex("\\. Code -?[0-9]+\\.")))
          << reason->id << ": " << line;
    }
  }
  EXPECT_EQ(cv::findReason("file.no-such-reason"), nullptr);
}

}  // namespace
