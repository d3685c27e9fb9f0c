/*
 * Checks the text-level path functions: joining two parts, stripping trailing separators and
 * preparing a path for system calls. The inputs are plain strings, and no file has to exist. Most
 * tests walk a table of inputs and expected outputs and print the failing row as UTF-8. Joining is
 * also run as a chain, where each result becomes the base of the next call, as when a full path is
 * built from a root.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fl/filesystem/path.hpp"

namespace {

using fl::filesystem::detail::concatenate_pathname;
using fl::filesystem::detail::make_access_form;
using fl::filesystem::detail::make_native_form;

// One call of concatenate_pathname and its result; strip is passed on as the third argument.
struct JoinCase {
  std::u16string base;
  std::u16string component;
  bool strip;
  std::u16string expected;
};

TEST(PathFormsTest, JoiningNeverDoublesOrDropsASeparator) {
  // With strip set, separators at the seam collapse into one: "/opt/zy//" and "//bin" give
  // "/opt/zy/bin". A trailing separator of the component survives, and an empty component adds
  // none. An empty base is where strip matters most: "/bin" becomes the relative "bin" with it and
  // stays "/bin" without it.
  const JoinCase cases[] = {
      {u"/opt/zy", u"bin", true, u"/opt/zy/bin"},
      {u"/opt/zy/", u"bin", true, u"/opt/zy/bin"},
      {u"/opt/zy//", u"//bin", true, u"/opt/zy/bin"},
      {u"/opt/zy", u"/bin", false, u"/opt/zy/bin"},  // a component never replaces the base
      {u"/", u"bin", true, u"/bin"},
      {u"//", u"/bin", true, u"/bin"},
      {u"/opt", u"bin/", true, u"/opt/bin/"},
      {u"/opt", u"", true, u"/opt"},
      {u"/opt", u"/", true, u"/opt"},
      {u"", u"bin", true, u"bin"},
      {u"", u"/bin", true, u"bin"},
      {u"", u"/bin", false, u"/bin"},
      {u"", u"", true, u""},
      {u"rel", u"x", true, u"rel/x"},
      {u"/\u00e4\u00f6", u"\u65e5\u672c", true, u"/\u00e4\u00f6/\u65e5\u672c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(concatenate_pathname(c.base, c.component, c.strip), c.expected)
        << "base '" << fl::filesystem::detail::to_filesystem(c.base) << "' component '"
        << fl::filesystem::detail::to_filesystem(c.component) << "' strip " << c.strip;
  }
}

TEST(PathFormsTest, MarkerPathIsBuiltFromTheInstallationRoot) {
  std::u16string path = make_native_form(u"/opt/zy/", true);
  for (const char16_t* part : {u"bin", u"linux64", u"VerificationEscapeHatch.txt"}) {
    path = concatenate_pathname(path, part, true);
  }
  EXPECT_EQ(path, u"/opt/zy/bin/linux64/VerificationEscapeHatch.txt");

  // Starting from an empty base must not invent a leading separator, or the relative path would
  // turn into an absolute one.
  std::u16string relative;
  for (const char16_t* part : {u"bin", u"linux64", u"VerificationEscapeHatch.txt"}) {
    relative = concatenate_pathname(relative, part, true);
  }
  EXPECT_EQ(relative, u"bin/linux64/VerificationEscapeHatch.txt");
}

TEST(PathFormsTest, NativeFormStripsTrailingSeparatorsButKeepsTheRoot) {
  // Stripping stops at the last separator of a path made only of separators, so "///" becomes "/"
  // and not the empty string, which would no longer name the root.
  const struct {
    std::u16string in;
    bool strip;
    std::u16string expected;
  } cases[] = {
      {u"/opt/zy/", true, u"/opt/zy"},
      {u"/opt/zy//", true, u"/opt/zy"},
      {u"/opt/zy/", false, u"/opt/zy/"},
      {u"/", true, u"/"},
      {u"///", true, u"/"},
      {u"", true, u""},
      {u"a", true, u"a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_native_form(c.in, c.strip), c.expected)
        << fl::filesystem::detail::to_filesystem(c.in);
  }
}

TEST(PathFormsTest, AccessFormIsTheTextUnlessItHoldsANul) {
  EXPECT_EQ(make_access_form("/opt/zy/bin"), "/opt/zy/bin");
  EXPECT_EQ(make_access_form(""), "");
  try {
    // The explicit length is needed because construction from a bare literal would stop at the
    // NUL. It is 7 characters, the NUL and 7 more, which makes 15 and puts the NUL at offset 7, as
    // the message must say.
    make_access_form(std::string("/opt/zy\0/../etc", 15));
    FAIL() << "a NUL inside a name must not reach a system call";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("byte offset 7"), std::string::npos) << e.what();
  }
}

}  // namespace
