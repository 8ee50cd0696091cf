#include "support/unicode.h"

#include <gtest/gtest.h>

namespace vekagent {
namespace {

TEST(ToLower, MapsFullUnicodeIndependentOfLocale) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"DEBUG", "debug"},
      {" Info ", " info "},                          // no trimming
      {"\xC3\x84RGER", "\xC3\xA4rger"},               // Ä
      {"\xC4\xB0", "i\xCC\x87"},                      // İ becomes two characters
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // final sigma
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
}

TEST(FirstWord, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(first_word("  user2  console  1"), "user2");
  EXPECT_EQ(first_word(">admin\tx"), ">admin");
  EXPECT_EQ(first_word("\v\f\r\n\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xAF\xE3\x80\x80" "bob"
                       "\xE2\x81\x9F" "rest"),
            "bob");
  EXPECT_EQ(first_word("j\xC3\xB6rg\xE2\x80\x8Bx y"), "j\xC3\xB6rg\xE2\x80\x8Bx");  // a zero-width space is no white space
  EXPECT_EQ(first_word("solo"), "solo");
  EXPECT_EQ(first_word(" \t "), "");
  EXPECT_EQ(first_word(""), "");
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(std::string("\0", 1)));
  for (const std::string bad : {"\xff", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace vekagent
