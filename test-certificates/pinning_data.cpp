// The "ABPZY" pinning data of the test signing hierarchy. The values come
// from the build (test_signing_identity.hpp), which also hands them to the
// script that makes the certificates.
#include <string>
#include <unordered_map>
#include <vector>

#include "test_certificate_library.hpp"
#include "test_signing_identity.hpp"

namespace {

using Subject = std::unordered_map<std::string, std::string>;

}  // namespace

const std::vector<std::string>* abplcp1() {
  static const std::vector<std::string> policies{zy::test_signing::kPolicy};
  return &policies;
}

const std::vector<std::string>* abpleku1() {
  static const std::vector<std::string> usages{"1.3.6.1.5.5.7.3.3"};
  return &usages;
}

const std::vector<Subject>* abplrdn1() {
  static const std::vector<Subject> subjects{
      Subject{ZY_TEST_SIGNING_DATA_LEAF_SUBJECT},
      Subject{ZY_TEST_SIGNING_BINARY_LEAF_SUBJECT},
  };
  return &subjects;
}

const std::vector<Subject>* abprrdn1() {
  static const std::vector<Subject> subjects{Subject{ZY_TEST_SIGNING_ROOT_SUBJECT}};
  return &subjects;
}
