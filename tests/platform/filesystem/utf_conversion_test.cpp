/*
 * Checks the conversion between UTF-16 and UTF-8 in both directions, and the path type built on
 * top of it. Valid text must survive both conversions unchanged, with rows placed at the edges
 * where the encoded length changes. Malformed text must throw std::runtime_error with a message
 * that gives the position and the kind of fault. Positions count 16-bit units for UTF-16 input and
 * bytes for UTF-8 input.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fl/filesystem/path.hpp"

namespace {

using fl::filesystem::detail::to_filesystem;
using fl::filesystem::detail::to_utf16;

// The two fields hold the same text, so either one can serve as input and the other as the
// expected output.
struct RoundTrip {
  std::u16string utf16;
  std::string utf8;
};

// Each row is one text in both encodings, written out byte by byte.
TEST(UtfConversionTest, RoundTripsEveryEncodingLength) {
  // The rows sit on both sides of each length change: U+007F is the last one-byte code point,
  // U+07FF the last with two bytes, U+FFFF the last with three and U+10FFFF the last of all. The
  // literal for "Grüße" is split before its final e because a hex escape takes in all hex digits
  // that follow, and e is one.
  const RoundTrip cases[] = {
      {u"", ""},
      {u"/opt/zy/bin", "/opt/zy/bin"},
      {u"\u007f", "\x7f"},
      {u"\u0080", "\xc2\x80"},
      {u"Gr\u00fc\u00dfe",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
      {u"\u07ff", "\xdf\xbf"},
      {u"\u0800", "\xe0\xa0\x80"},
      {u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {u"\ud7ff\ue000", "\xed\x9f\xbf\xee\x80\x80"},  // either side of the surrogates
      {u"\uffff", "\xef\xbf\xbf"},
      {u"\U00010000", "\xf0\x90\x80\x80"},
      {u"/tmp/\U0001d11e\U0001f600.so", "/tmp/\xf0\x9d\x84\x9e\xf0\x9f\x98\x80.so"},
      {u"\U0010ffff", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_filesystem(c.utf16), c.utf8);
    EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
    // Paths built from either encoding must compare equal, so callers may mix the two.
    EXPECT_EQ(fl::filesystem::path(c.utf8), fl::filesystem::path(c.utf16)) << c.utf8;
  }
  EXPECT_EQ(std::u16string(u"\U0001f600").size(), 2u);  // astral: a surrogate pair
}

TEST(UtfConversionTest, PathKeepsTheTextItWasGiven) {
  const fl::filesystem::path fromLiteral(u"/a/\u00e4");
  const fl::filesystem::path fromUtf8(std::string("/a/\xc3\xa4"));
  EXPECT_EQ(fromLiteral.native(), u"/a/\u00e4");
  EXPECT_EQ(fromUtf8.u16string(), u"/a/\u00e4");
  EXPECT_TRUE(fl::filesystem::path().empty());
}

// The expected part is only a piece of the message, so the wording around it may change.
struct Malformed16 {
  std::u16string text;
  const char* expectedPart;
};

TEST(UtfConversionTest, MalformedUtf16ThrowsNamingTheOffset) {
  const Malformed16 cases[] = {
      {std::u16string(u"ab") + char16_t(0xd800), "offset 2: high surrogate at the end"},
      {std::u16string(u"a") + char16_t(0xd83d) + u"x", "offset 1: high surrogate not followed"},
      {std::u16string(1, char16_t(0xd83d)) + char16_t(0xd83d) + char16_t(0xde00),
       "offset 0: high surrogate not followed"},
      {std::u16string(u"/x/") + char16_t(0xdc00), "offset 3: low surrogate without"},
      {std::u16string(1, char16_t(0xde00)) + char16_t(0xd83d), "offset 0: low surrogate without"},
  };
  for (const auto& c : cases) {
    try {
      const std::string converted = to_filesystem(c.text);
      ADD_FAILURE() << "accepted, gave " << converted.size() << " bytes; expected "
                    << c.expectedPart;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expectedPart), std::string::npos) << e.what();
    }
  }
}

// Works like Malformed16, with the offset counted in bytes.
struct Malformed8 {
  std::string text;
  const char* expectedPart;
};

TEST(UtfConversionTest, MalformedUtf8ThrowsNamingTheOffset) {
  // The offset names the byte that makes the sequence wrong. In e6 97 28 that is the third byte,
  // offset 2. In e0 80 af the lead byte is legal and only 80 after it makes the form overlong, so
  // with the x in front the offset is 2. A sequence cut off by the end of the text is reported at
  // its lead byte, offset 0 for e2 82.
  const Malformed8 cases[] = {
      {"ab\xc0\xaf", "byte offset 2: invalid lead byte"},                // overlong "/"
      {"\xc1\xbf", "byte offset 0: invalid lead byte"},                  // overlong
      {"x\xe0\x80\xaf", "byte offset 2: overlong form (byte 0x80)"},     // overlong "/"
      {"\xf0\x80\x80\xaf", "byte offset 1: overlong form"},              // overlong "/"
      {"\xed\xa0\x80", "byte offset 1: encoded surrogate"},              // U+D800
      {"\xf4\x90\x80\x80", "byte offset 1: code point above U+10FFFF"},  // U+110000
      {"\xf5\x80\x80\x80", "byte offset 0: invalid lead byte"},
      {"\xff", "byte offset 0: invalid lead byte"},
      {"ok\x80", "byte offset 2: continuation byte without a lead byte"},
      {"\xe2\x82", "byte offset 0: truncated sequence"},
      {"\xc3\x28", "byte offset 1: invalid continuation byte"},
      {"\xe6\x97\x28", "byte offset 2: invalid continuation byte"},
  };
  for (const auto& c : cases) {
    // The inner handler checks the message and then rethrows, so EXPECT_THROW can still check the
    // type. Without the rethrow the outer macro would see no exception and fail.
    EXPECT_THROW(
        {
          try {
            to_utf16(c.text);
          } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expectedPart), std::string::npos) << e.what();
            throw;
          }
        },
        std::runtime_error)
        << c.expectedPart;
    // The path constructor must refuse the same input instead of storing damaged text.
    EXPECT_THROW(fl::filesystem::path{c.text}, std::runtime_error);
  }
}

}  // namespace
