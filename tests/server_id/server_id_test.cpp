/*
 * Tests parse_server_id and save_server_id, which read and write a TOML record of hostname, ip and
 * id. Parsing returns a result whose error display() text is compared word for word, including the
 * line and column of the fault. Saving writes exactly three quoted lines and replaces any older
 * file, and it reports I/O failures and encoding failures as different error kinds. ServerId's
 * debug() output is checked for how it escapes quotes and backslashes.
 */
#include "server_id/server_id.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "system_texts.h"
#include "temp_dir.h"

namespace vekagent::server_id {
namespace {

namespace fs = std::filesystem;
using vekagent::testing::read_file;
using vekagent::testing::TempDir;
using vekagent::testing::write_file;

TEST(ParseServerId, ReadsTheThreeKeysInAnyOrderAndIgnoresOthers) {
  // The unknown key and the trailing table [t] are skipped. ServerId is built as hostname, ip, id,
  // which is not the order the keys appear in the text.
  const auto id = parse_server_id("id = \"x\"\nextra = 1\nip = \"10.0.0.1\"\nhostname = \"host\"\n[t]\na = 1\n");
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, (ServerId{"host", "10.0.0.1", "x"}));
}

TEST(ParseServerId, RefusesFilesThatDoNotHoldTheRecord) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "missing field `hostname`"},
      {"id = 'x'\nip = 'i'\n", "missing field `hostname`"},
      {"hostname = 'h'\nip = 'i'\n", "missing field `id`"},
      {"hostname = 'h'\nip = 'i'\nid = 'x'\nid = 'x'\n", "duplicate field `id` at line 4 column 6"},
      {"hostname = 'h'\nip = 1\nid = 'x'\n", "invalid type: integer `1`, expected a string for key `ip` at line 2 column 6"},
      {"hostname = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1 column 12"},
  };
  // Every case must fail with exactly its display text. Empty text reports a missing hostname, the
  // same message as when only hostname is absent.
  for (const auto& c : cases) {
    const auto id = parse_server_id(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().display(), c.error);
  }
}

// toml++ 3.3.0 has a branch its authors mark unreachable behind a non-ASCII character where the
// grammar allows white space or a bare key; the build in use must refuse such text cleanly.
TEST(ParseServerId, RefusesNonAsciiCharactersWhereWhiteSpaceOrABareKeyMayStand) {
  // Some expected messages repeat the offending bytes as they are and others show an escaped code
  // point. Both are compared byte for byte with display().
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"id\xc3\xa9= 'x'\n", "Error while parsing key-value pair: expected '=', saw '\xc3\xa9' at line 1 column 3"},
      {"hostname = 'h'\nip = 'i'\nid = 1\xc2\xa1\n",
       "Error while parsing decimal integer: expected digit, saw '\xc2\xa1' at line 3 column 7"},
      {"id\xc2\xa0= 'x'\n", "Error while parsing key: expected space or tab, saw '\\u00A0' at line 1 column 3"},
      {"\xe2\x80\x83id = 'x'\n",
       "Error while parsing root table: expected space or tab, saw '\\u2003' at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto id = parse_server_id(c.text);
    ASSERT_FALSE(id) << c.text;
    EXPECT_EQ(id.error().display(), c.error);
  }
}

TEST(ServerId, ShowsItsMembersQuoted) {
  // The debug form quotes each member and escapes the quote and backslash inside them.
  EXPECT_EQ((ServerId{"h\"1", "10.0.0.1", "a\\b"}).debug(), R"(ServerId { hostname: "h\"1", ip: "10.0.0.1", id: "a\\b" })");
}

TEST(SaveServerId, WritesThreeLinesOverTheOldFileAndReadsBackEqual) {
  TempDir dir;
  const auto path = dir / "server_id.toml";
  // The extra key must be gone after saving, which shows the file is rewritten as a whole rather
  // than merged.
  write_file(path, "hostname = \"old\"\nip = \"old\"\nid = \"old\"\nextra = \"dropped on the next write\"\n");
  const ServerId id{"ho\"st\\name", "10.0.0.1", "aG9zdC0xMC4wLjAuMS0w"};
  ASSERT_TRUE(save_server_id(id, path));
  // Each value is written as a basic string in which a quote becomes \" and a backslash becomes
  // \\.
  EXPECT_EQ(read_file(path), "hostname = \"ho\\\"st\\\\name\"\nip = \"10.0.0.1\"\nid = \"aG9zdC0xMC4wLjAuMS0w\"\n");
  // The saved text parses back into a ServerId equal to the one written.
  EXPECT_EQ(parse_server_id(read_file(path)), id);
  // Exactly one entry is left in the folder, so saving leaves no temporary or backup file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveServerId, ReportsWhatKeptItFromSaving) {
  TempDir dir;
  // Saving into a folder that does not exist must fail with the system's NotFound error. The code
  // and message come from missing_folder_error(), so the test does not hard-code the platform's
  // wording.
  const auto missing_folder = save_server_id({"h", "i", "x"}, dir / "missing" / "server_id.toml");
  ASSERT_FALSE(missing_folder);
  const auto [code, message] = testing::missing_folder_error();
  EXPECT_EQ(missing_folder.error().display(), fmt::format("{} (os error {})", message, code));
  EXPECT_EQ(missing_folder.error().debug(),
            fmt::format(R"(Io(Os {{ code: {}, kind: NotFound, message: "{}" }}))", code, message));

  // The byte 0xff makes hostname invalid UTF-8, which gives a Toml error rather than an Io one.
  const auto not_utf8 = save_server_id({"h\xff", "i", "x"}, dir / "server_id.toml");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().debug(), R"(Toml(TomlWriteError { message: "the value of `hostname` is not valid UTF-8" }))");
  // No file exists afterwards, so the check happens before anything is written.
  EXPECT_FALSE(fs::exists(dir / "server_id.toml"));
}

}  // namespace
}  // namespace vekagent::server_id
