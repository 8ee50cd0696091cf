/*
 * Checks the writer that turns ordered key and value pairs into TOML lines, one `key = "value"`
 * per pair, and reads its output back with the TOML reader to show each value survives.
 */
#include "support/toml_writer.h"

#include <gtest/gtest.h>

#include "support/toml_reader.h"

namespace vekagent {
namespace {

TEST(TomlWriter, WritesOneBasicStringLinePerEntryInOrder) {
  const auto text = write_toml_strings({{"hostname", "host"}, {"ip", "10.0.0.1"}, {"id", "abc"}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hostname = \"host\"\nip = \"10.0.0.1\"\nid = \"abc\"\n");
}

TEST(TomlWriter, EscapesWhatABasicStringCannotHoldAndReadsBackUnchanged) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x1f\x7f", 3), R"("\u0000\u001F\u007F")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const auto text = write_toml_strings({{"k", c.value}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "k = " + c.written + "\n");
    const auto entries = parse_toml_string_entries(*text);
    ASSERT_TRUE(entries) << *text;
    EXPECT_EQ(entries->at(0).value, c.value);
  }
}

TEST(TomlWriter, QuotesKeysThatAreNotBare) {
  EXPECT_EQ(*write_toml_strings({{"a b", "x"}, {"", "y"}}), "\"a b\" = \"x\"\n\"\" = \"y\"\n");
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  const auto text = write_toml_strings({{"id", "a\xff"}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "the value of `id` is not valid UTF-8");
  EXPECT_EQ(text.error().debug(), R"(TomlWriteError { message: "the value of `id` is not valid UTF-8" })");
}

}  // namespace
}  // namespace vekagent
