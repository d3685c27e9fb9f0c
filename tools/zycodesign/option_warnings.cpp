/*
 * Builds the texts of warnings and returns them to the caller, printing nothing.
 */
#include "option_warnings.hpp"

#include "report_text.hpp"

namespace zy::codesign {

namespace cv = foundation::codesigning_verifier;

std::vector<std::string> trustStoreWarnings(const VerifyPolicyOptions& options,
                                            const cv::PolicyInfo& policy) {
  std::vector<std::string> warnings;
  // Both halves are needed: without --trust-store nothing was replaced, and another store name in
  // the report means the policy brought no roots of its own.
  if (options.trustStore && policy.trustStore == "policy") {
    warnings.push_back("warning: the policy's [trust] roots replace --trust-store " +
                       printable(*options.trustStore) +
                       ": the signer's path and the time-stamp are checked against the "
                       "policy's roots only");
  }
  return warnings;
}

std::string voidOptionWarning(const std::string& option, const std::string& why) {
  return "warning: " + option + " has no effect " + why;
}

}  // namespace zy::codesign
