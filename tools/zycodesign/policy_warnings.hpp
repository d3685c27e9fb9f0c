// The warnings verify and inspect print on stderr, on every run, when the
// policy in force accepts more than a release check should.
#pragma once

#include <codesigning_verifier/report.hpp>
#include <string>
#include <vector>

namespace zy::codesign {

// One line each, without the program's prefix and without a newline: one
// when the escape hatch is on, one when test certificates are loaded;
// nothing for a policy without either.
std::vector<std::string> policyWarnings(const foundation::codesigning_verifier::PolicyInfo& policy);

}  // namespace zy::codesign
