// Policies that nest keys, table headers, inline tables or arrays deeply are
// refused with the line before the TOML parser sees them, also by a library
// caller on a thread with a small stack; brackets, braces and dots inside
// strings and comments do not count.
#include <gtest/gtest.h>
#include <pthread.h>

#include <codesigning_verifier/policy.hpp>
#include <exception>
#include <functional>
#include <string>

#include "policy/policy_nesting.hpp"

namespace {

namespace cv = foundation::codesigning_verifier;
namespace policy = foundation::codesigning_verifier::policy;

std::string repeated(const std::string& part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    text += part;
  }
  return text;
}

// A valid signer, two lines, before what each case adds.
const std::string kSigner = "[[signer]]\n[signer.leaf]\nsubject = { O = \"Example Corp\" }\n";

// Runs `work` on a thread whose stack is 256 KiB, as a host's worker thread
// may have; a crash there ends the test program.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
  struct Call {
    const std::function<void()>* work;
    std::exception_ptr failure;
  } call{&work, nullptr};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* data) -> void* {
                  auto* c = static_cast<Call*>(data);
                  try {
                    (*c->work)();
                  } catch (...) {
                    c->failure = std::current_exception();
                  }
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (call.failure) {
    std::rethrow_exception(call.failure);
  }
}

TEST(PolicyNesting, DeepPoliciesAreRefusedWithTheirLineOnASmallStack) {
  constexpr std::size_t kDeep = 50000;
  const struct {
    const char* what;
    std::string text;
    std::size_t line;
  } cases[] = {
      {"dotted key", kSigner + "a" + repeated(".a", kDeep) + " = 1\n", 4},
      {"table header", kSigner + "[a" + repeated(".a", kDeep) + "]\n", 4},
      {"array-of-tables header", kSigner + "[[a" + repeated(".a", kDeep) + "]]\n", 4},
      {"quoted parts of a header", kSigner + "[\"a\"" + repeated(".'a'", kDeep) + "]\n", 4},
      {"inline tables",
       kSigner + "a = " + repeated("{ a = ", kDeep) + "1" + repeated(" }", kDeep) + "\n", 4},
      {"arrays", kSigner + "a = " + repeated("[", kDeep) + repeated("]", kDeep) + "\n", 4},
      // Under [signer.leaf]: two levels, the key a third, its arrays the rest.
      {"arrays over lines", kSigner + "a = [\n" + repeated("[\n", kDeep) + repeated("]\n", kDeep),
       33},
      {"dotted keys in inline tables",
       kSigner + "a = " + repeated("{ a.a.a = ", kDeep / 3) + "1" + repeated(" }", kDeep / 3) +
           "\n",
       4},
      {"header and key each within the bound, not together",
       kSigner + "[a" + repeated(".a", 19) + "]\n" + "b" + repeated(".b", 19) + " = 1\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    onSmallStack([&] {
      try {
        cv::VerificationPolicy::fromText(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const cv::PolicyError& e) {
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "line " + std::to_string(c.line) +
                      ": tables, keys and values nest more than 32 levels deep here; a policy "
                      "needs a few");
      }
    });
  }
}

TEST(PolicyNesting, OnlyStructureCountsAndTheBoundIsExact) {
  const struct {
    const char* what;
    std::string text;
    bool tooDeep;
  } cases[] = {
      {"32 header parts", "[a" + repeated(".a", 31) + "]\n", false},
      {"33 header parts", "[a" + repeated(".a", 32) + "]\n", true},
      {"32 levels of a dotted key under a header", "[a.b]\nc" + repeated(".c", 29) + " = 1\n",
       false},
      {"33 levels of a dotted key under a header", "[a.b]\nc" + repeated(".c", 30) + " = 1\n",
       true},
      {"32 levels of arrays", "a = " + repeated("[", 31) + repeated("]", 31) + "\n", false},
      {"33 levels of arrays", "a = " + repeated("[", 32) + repeated("]", 32) + "\n", true},
      {"brackets in a basic string", "a = \"" + repeated("[{", 100) + "\"\n", false},
      {"brackets after an escaped quote", "a = \"\\\"" + repeated("[", 100) + "\"\n", false},
      {"brackets in a literal string", "a = '" + repeated("[", 100) + "'\n", false},
      {"brackets in multi-line strings",
       "a = \"\"\"\n" + repeated("[\n", 100) + "\"\"\"\nb = '''\n" + repeated("{\n", 100) + "'''\n",
       false},
      {"brackets in a comment",
       "# " + repeated("[", 100) + "\na = 1 # " + repeated("{", 100) + "\n", false},
      {"dots in a quoted key", "\"" + repeated("a.", 100) + "\" = 1\n", false},
      {"dots in a quoted header part", "[\"" + repeated("a.", 100) + "\"]\n", false},
      {"dots in values",
       "a = 1.5\nb = 2027-01-01T00:00:00.5Z\nc = \"" + repeated(".", 100) + "\"\n", false},
      {"a string that ends the line unclosed, then deep arrays",
       "a = \"open\nb = " + repeated("[", 40) + repeated("]", 40) + "\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(policy::lineNestedTooDeep(c.text).has_value(), c.tooDeep);
  }
}

}  // namespace
