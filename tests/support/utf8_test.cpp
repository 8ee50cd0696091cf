/*
 * Checks string_from_utf8, which returns valid input unchanged and otherwise an error that keeps
 * the input bytes, the length of the valid prefix, and the length of the first bad sequence; that
 * length is absent when the input ends inside a sequence.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vekagent {
namespace {

TEST(StringFromUtf8, KeepsValidText) {
  const std::string text = "ascii \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
  const auto read = string_from_utf8(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, text);
}

struct Utf8Case {
  std::string bytes;
  std::string display;
};

// The length counts the bytes accepted as the start of a sequence before the byte that does not
// fit. For example, a three-byte lead followed by one fitting byte and then `(` gives 2.
TEST(StringFromUtf8, NamesTheFirstBadSequence) {
  const Utf8Case cases[] = {
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},       // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // a surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xE2\x28\xA1", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98\x28", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Utf8Case& c : cases) {
    const auto read = string_from_utf8(c.bytes);
    ASSERT_FALSE(read) << c.display;
    EXPECT_EQ(read.error().display(), c.display);
    EXPECT_EQ(read.error().bytes, c.bytes);
  }
}

// For "h\xff" the bytes print in decimal as [104, 255], and valid_up_to is 1, counting the `h`.
TEST(Utf8Error, DebugFormHoldsTheBytesAndWhereDecodingStopped) {
  const auto invalid = string_from_utf8("h\xff");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().debug(),
            "FromUtf8Error { bytes: [104, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } }");
  const auto incomplete = string_from_utf8("\xC3");
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().debug(),
            "FromUtf8Error { bytes: [195], error: Utf8Error { valid_up_to: 0, error_len: None } }");
}

}  // namespace
}  // namespace vekagent
