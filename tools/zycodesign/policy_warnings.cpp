/*
 * Turns the policy facts of a report into warning lines. The two conditions are tested
 * independently, so both lines can appear, the escape hatch first. Names and values from the
 * environment go through printable, so a control byte in a variable cannot split a line in two.
 */
#include "policy_warnings.hpp"

#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

namespace {

// "PROD_CODE_SIGNING=0, LOAD_TEST_CERTIFICATES=1", or "PROD_CODE_SIGNING
// unset" when the decisive variable is not set.
std::string environmentText(const cv::PolicyInfo& policy) {
  std::string text;
  bool production = false;
  for (const auto& [name, value] : policy.environment) {
    text += (text.empty() ? "" : ", ") + printable(name) + "=" + printable(value);
    production = production || name == "PROD_CODE_SIGNING";
  }
  // The note goes in front of the variables that are set: LOAD_TEST_CERTIFICATES=1 alone gives
  // "PROD_CODE_SIGNING unset, LOAD_TEST_CERTIFICATES=1".
  if (!production) {
    text = "PROD_CODE_SIGNING unset" + (text.empty() ? "" : ", " + text);
  }
  return text;
}

}  // namespace

std::vector<std::string> policyWarnings(const cv::PolicyInfo& policy) {
  std::vector<std::string> warnings;
  if (policy.escapeHatch) {
    warnings.push_back(
        "warning: the escape hatch is on (VerificationEscapeHatch.txt is in the installation's "
        "bin/linux64): signers are not pinned to the fingerprints");
  }
  if (policy.testCertificates) {
    warnings.push_back("warning: test certificates are loaded (" + environmentText(policy) +
                       "): the built-in stores also trust the test signing hierarchy; release "
                       "checks set PROD_CODE_SIGNING=1 and leave LOAD_TEST_CERTIFICATES unset");
  }
  return warnings;
}

}  // namespace zy::codesign
