/*
 * Tests the debug formatting helpers. These are debug_str quoting and escaping, quoted_as_itself,
 * DebugRecord and debug_option, debug_pretty's reflowing of a compact record, and display_path and
 * debug_path on both byte and UTF-16 paths. The expected strings fix the exact notation byte for
 * byte, so a change to any escape or separator shows up here.
 */
#include "base/debug.h"

#include <filesystem>
#include <type_traits>

#include <gtest/gtest.h>

namespace vekagent {
namespace {

TEST(DebugStr, EscapesQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {R"(C:\ProgramData\a)", R"("C:\\ProgramData\\a")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff", R"("bad\xFF")"},
      {"it's", R"("it's")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_str(c.input), c.expected) << c.input;
}

// What quoted_as_itself accepts, debug_str writes with its backslashes doubled and nothing else
// changed; for anything else it writes an escape.
TEST(QuotedAsItself, SaysWhenTheQuotedFormOnlyDoublesBackslashes) {
  // A no-break space and the euro sign count as themselves; a C1 control, a surrogate encoded in
  // UTF-8 or an invalid byte do not.
  const struct {
    std::string input;
    bool as_itself;
  } cases[] = {
      {"", true},
      {R"(C:\a\it's $x %y%.ps1)", true},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", true},
      {"say \"hi\"", false},
      {"a\tb", false},
      {std::string("nul\0", 4), false},
      {"\x7f", false},
      {"c1 \xc2\x85", false},
      {"bad\xff", false},
      {"surrogate \xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    std::string doubled;
    // Builds the expected quoted form by doubling each backslash, the only change allowed when the
    // input is quoted as itself.
    for (const char ch : c.input) doubled += ch == '\\' ? std::string(R"(\\)") : std::string(1, ch);
    EXPECT_EQ(quoted_as_itself(c.input), c.as_itself) << c.input;
    EXPECT_EQ(debug_str(c.input) == '"' + doubled + '"', c.as_itself) << c.input;
  }
}

TEST(DebugRecord, WritesMembersInOrderAndBareNameWhenEmpty) {
  // Fields are written in the order they were added, separated by commas, and the name appears
  // alone when no field was added.
  EXPECT_EQ(DebugRecord("ServerId").field("hostname", debug_str("h")).field("id", debug_str("1")).finish(),
            R"(ServerId { hostname: "h", id: "1" })");
  EXPECT_EQ(DebugRecord("Empty").finish(), "Empty");
  EXPECT_EQ(debug_option(std::optional<std::string>{}, debug_str), "None");
  EXPECT_EQ(debug_option(std::optional<std::string>{"x"}, debug_str), R"(Some("x"))");
}

TEST(DebugPretty, PutsEachRecordMemberOnALineOfItsOwn) {
  // Commas, braces and parentheses inside quoted strings must not be taken as structure; each
  // nested record indents its members four more spaces and ends every member with a comma.
  const std::string compact =
      R"~(Config { version: "1, { (x)", agent: AgentConfig { ca_file: Some("c"), port: 1 }, log: LogConfig })~";
  EXPECT_EQ(debug_pretty(compact),
            "Config {\n"
            "    version: \"1, { (x)\",\n"
            "    agent: AgentConfig {\n"
            "        ca_file: Some(\"c\"),\n"
            "        port: 1,\n"
            "    },\n"
            "    log: LogConfig,\n"
            "}");
  // An escaped quote must not end the string, and a record inside parentheses, like Os { code: 1 }
  // here, stays on one line.
  EXPECT_EQ(debug_pretty(R"~(R { a: Some("x) \" (y"), b: Kind(Os { code: 1 }) })~"),
            "R {\n    a: Some(\"x) \\\" (y\"),\n    b: Kind(Os { code: 1 }),\n}");
}

// A path is bytes on POSIX and UTF-16 on Windows: what cannot be text is each system's own.
constexpr bool kUtf16Paths = std::is_same_v<std::filesystem::path::value_type, wchar_t>;

TEST(DisplayPath, ReplacesWhatIsNotText) {
  if constexpr (kUtf16Paths) {
    // An unpaired UTF-16 surrogate becomes U+FFFD, written in UTF-8.
    EXPECT_EQ(display_path(std::wstring(L"C:\\a") + wchar_t(0xD800)), "C:\\a\xEF\xBF\xBD");
  } else {
    // An invalid byte likewise becomes the UTF-8 form of U+FFFD.
    EXPECT_EQ(display_path("/tmp/a\xff"), "/tmp/a\xEF\xBF\xBD");
  }
}

TEST(DebugPath, EscapesLikeATextAndASingleQuoteToo) {
  EXPECT_EQ(debug_path(R"(C:\a)"), R"("C:\\a")");
  // Unlike debug_str, a single quote gets a backslash too; the \n in this raw literal is a
  // backslash and an n, so its backslash is doubled.
  EXPECT_EQ(debug_path(R"(it's "x"\n)"), R"("it\'s \"x\"\\n")");
  if constexpr (kUtf16Paths) {
    EXPECT_EQ(debug_path(std::wstring(L"a\tb\u00e9") + wchar_t(0xDC01)), R"("a\tbé\u{dc01}")");
  } else {
    // On byte paths an invalid byte appears as \x in uppercase hex, as debug_str writes it.
    EXPECT_EQ(debug_path("a\tb\xff"), R"("a\tb\xFF")");
  }
}

}  // namespace
}  // namespace vekagent
