#include "support/unicode.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/utf8.h>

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

TEST(ToUpper, MapsFullUnicodeIndependentOfLocale) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"/create", "/CREATE"},
      {"\xC3\xA4rger", "\xC3\x84RGER"},  // ä
      {"\xC3\x9F", "SS"},                // ß becomes two characters
      {"/\xC5\xBF" "c", "/SC"},          // the long s
      {"\xC4\xB1", "I"},                 // the dotless i
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.input), c.expected) << c.input;
}

// Two names are one file's when their upper-cased forms are equal.
TEST(ToUpperAsFileNames, KeepsLookAlikeSignsApartFromTheLettersTheyLowerCaseTo) {
  const struct {
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"Init", "iNIT", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},   // été, ÉTÉ
      {"\xCF\x89", "\xCE\xA9", true},                        // ω, Ω
      {"\xC3\xA5", "\xC3\x85", true},                        // å, Å
      {"\xE2\x84\xAA", "k", false},                          // the Kelvin sign
      {"\xE2\x84\xAA", "K", false},
      {"\xE2\x84\xA6", "\xCF\x89", false},                  // the Ohm sign, ω
      {"\xE2\x84\xA6", "\xCE\xA9", false},                  // the Ohm sign, Ω
      {"\xE2\x84\xAB", "\xC3\xA5", false},                  // the Angstrom sign, å
      {"\xE2\x84\xAB", "\xC3\x85", false},                  // the Angstrom sign, Å
      {"\xC4\xB1nit", "init", false},                        // the dotless i
      {"\xC4\xB1nit", "INIT", false},
      {"\xC5\xBF" "cripts", "SCRIPTS", false},                // the long s
      {"stra\xC3\x9F" "e", "STRASSE", false},                 // ß stays one character
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},       // Deseret, beyond the basic plane
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper_as_file_names(c.a) == to_upper_as_file_names(c.b), c.same) << c.a << " " << c.b;
  }
  EXPECT_EQ(to_upper_as_file_names("C:\\Tolv\\\xE2\x84\xAA\xC3\xA9"), "C:\\TOLV\\\xE2\x84\xAA\xC3\x89");
  EXPECT_EQ(to_upper_as_file_names("a\xFF"), "A\xEF\xBF\xBD");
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

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  statement \r\n", "statement"},
      {"\t\v\f\xC2\x85\xC2\xA0statement\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80", "statement"},
      {"inner space stays", "inner space stays"},
      {"\xEF\xBB\xBFstatement\n", "\xEF\xBB\xBFstatement"},  // a byte-order mark is not white space
      {"\xC2 statement \x80", "\xC2 statement \x80"},          // bytes that are no character stay
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// The 25 characters of the White_Space property, and no other character, go from either end.
TEST(TrimWhiteSpace, TrimsExactlyTheWhiteSpaceCharacters) {
  std::set<UChar32> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (UChar32 c = 0x2000; c <= 0x200A; ++c) white.insert(c);
  std::vector<UChar32> wrong;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::array<uint8_t, U8_MAX_LENGTH> bytes{};
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes.data(), length, c);
    const std::string character(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
    const std::string text = character + "x" + character;
    if (trim_white_space(text) != (white.contains(c) ? std::string_view("x") : std::string_view(text))) wrong.push_back(c);
  }
  EXPECT_EQ(wrong, std::vector<UChar32>{});
  EXPECT_EQ(white.size(), 25u);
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
