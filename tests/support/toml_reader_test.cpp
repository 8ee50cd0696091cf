/*
 * Checks a record reader that fills C++ structs from TOML text through tables of named members,
 * each pairing a field pointer with a value reader, where a record can itself serve as the reader
 * of another record's member. Each test parses text with the Settings record, which holds an
 * Endpoint record. It then compares either the filled struct or the exact text of the first error,
 * which carries the message, the dotted key and the line and column of the offending value.
 * Separate tests cover the error type's two printed forms and the helper that collects top-level
 * string pairs.
 */
#include "support/toml_reader.h"

#include <gtest/gtest.h>

namespace vekagent {
namespace {

// The nested record: host must be given, while port may be left out.
struct Endpoint {
  std::string host;
  std::optional<uint16_t> port;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Each member exercises a different reader: a required string, a nested record, and optional
// booleans and integers of several widths and signedness.
struct Settings {
  std::string name;
  Endpoint endpoint;
  std::optional<bool> enabled;
  std::optional<uint64_t> period;
  std::optional<int32_t> offset;
  std::optional<size_t> copies;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Errors print the name given here as `struct Endpoint`. The member order is the order in which a
// positional array fills the members, and the order in which missing members are looked for.
const TomlRecord<Endpoint> kEndpoint("Endpoint", {
                                                     toml_member("host", &Endpoint::host, toml_string),
                                                     toml_member("port", &Endpoint::port, toml_u16),
                                                 });

// Using kEndpoint as the reader of a member makes Endpoint's errors carry keys such as
// `endpoint.port` or `endpoint[0]`.
const TomlRecord<Settings> kSettings("Settings", {
                                                     toml_member("name", &Settings::name, toml_string),
                                                     toml_member("endpoint", &Settings::endpoint, kEndpoint),
                                                     toml_member("enabled", &Settings::enabled, toml_bool),
                                                     toml_member("period", &Settings::period, toml_u64),
                                                     toml_member("offset", &Settings::offset, toml_i32),
                                                     toml_member("copies", &Settings::copies, toml_usize),
                                                 });

// Returns a fixed text when parsing succeeds, so a case that should fail shows a readable mismatch
// and never calls error() on a success.
std::string error_of(std::string_view text) {
  const auto read = kSettings.parse(text);
  return read ? "read without error" : read.error().display();
}

TEST(TomlReader, ReadsEveryFormOfANestedRecord) {
  const Settings expected{"n", {"h", 80}, true, 5, -3, 2};
  // The documents give the endpoint as a table header, an inline table, dotted keys, and a
  // two-element array read in member order. The last one repeats the first behind three leading
  // bytes that the reader must skip.
  const std::string_view documents[] = {
      "name = 'n'\nenabled = true\nperiod = 5\noffset = -3\ncopies = 2\n[endpoint]\nhost = 'h'\nport = 80\n",
      "name = 'n'\nendpoint = { host = 'h', port = 80 }\nenabled = true\nperiod = 5\noffset = -3\ncopies = 2\n",
      "name = 'n'\nendpoint.host = 'h'\nendpoint.port = 80\nenabled = true\nperiod = 5\noffset = -3\ncopies = 2\n",
      "name = 'n'\nendpoint = ['h', 80]\nenabled = true\nperiod = 5\noffset = -3\ncopies = 2\n",
      "\xEF\xBB\xBFname = 'n'\nenabled = true\nperiod = 5\noffset = -3\ncopies = 2\n[endpoint]\nhost = 'h'\nport = 80\n",
  };
  for (const auto document : documents) {
    const auto read = kSettings.parse(document);
    ASSERT_TRUE(read) << document << "\n" << read.error().display();
    EXPECT_EQ(*read, expected) << document;
  }
}

TEST(TomlReader, LeavesOptionalMembersAbsentAndSkipsUnknownKeys) {
  // Keys match case-sensitively, so `Name` is unknown and skipped even though it holds an integer.
  // Unknown values of any shape, an unknown sub-table of a record and an unknown top-level table
  // are skipped too, and optional members not given stay empty.
  const auto read = kSettings.parse(
      "Name = 1\nname = 'n'\nextra = [1, [2, {a = 3}]]\n[endpoint]\nhost = 'h'\n[endpoint.deep]\nx = 1\n[other]\ny = 2\n");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, (Settings{"n", {"h", std::nullopt}, {}, {}, {}, {}}));
}

// The location is that of the offending value: for a record opened by a table header it is column
// 1 of the header line, and for an inline table it is the column of its opening brace. An offset
// date-time given for a record is reported as the record's first missing member, while a plain
// date given for a string is a wrong type.
TEST(TomlReader, ReportsTheFirstFailureWithItsLocation) {
  // Double brackets make an array of tables, which is read positionally, so its first element
  // fails as Endpoint's host. An array that is too short names the record and its member count,
  // and one that is too long names only the count.
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      // Missing members: the first required one in declaration order.
      {"", "missing field `name`"},
      {"endpoint = {}\n", "missing field `host` for key `endpoint` at line 1 column 12"},
      {"name = 'n'\n[endpoint]\nport = 1\n", "missing field `host` for key `endpoint` at line 2 column 1"},
      {"name = 'n'\nendpoint = 1979-05-27T07:32:00Z\n", "missing field `host` for key `endpoint` at line 2 column 12"},
      // Wrong types, described in the reader's words.
      {"name = 1\n", "invalid type: integer `1`, expected a string for key `name` at line 1 column 8"},
      {"name = 1.0\n", "invalid type: floating point `1.0`, expected a string for key `name` at line 1 column 8"},
      {"name = [ ]\n", "invalid type: sequence, expected a string for key `name` at line 1 column 8"},
      {"name = {}\n", "invalid type: map, expected a string for key `name` at line 1 column 8"},
      {"name = 1979-05-27\n", "invalid type: date `1979-05-27`, expected a string for key `name` at line 1 column 8"},
      {"name = 'n'\nenabled = 'true'\n",
       "invalid type: string \"true\", expected a boolean for key `enabled` at line 2 column 11"},
      {"name = 'n'\nperiod = 1.5\n", "invalid type: floating point `1.5`, expected u64 for key `period` at line 2 column 10"},
      {"name = 'n'\nperiod = true\n", "invalid type: boolean `true`, expected u64 for key `period` at line 2 column 10"},
      {"name = 'n'\nendpoint = 5\n", "invalid type: integer `5`, expected struct Endpoint for key `endpoint` at line 2 column 12"},
      {"name = 'n'\n[[endpoint]]\nhost = 'h'\n",
       "invalid type: map, expected a string for key `endpoint[0]` at line 2 column 1"},
      // Integers out of a member's range.
      {"name = 'n'\nperiod = -1\n", "invalid value: integer `-1`, expected u64 for key `period` at line 2 column 10"},
      {"name = 'n'\ncopies = -1\n", "invalid value: integer `-1`, expected usize for key `copies` at line 2 column 10"},
      {"name = 'n'\noffset = 2147483648\n",
       "invalid value: integer `2147483648`, expected i32 for key `offset` at line 2 column 10"},
      {"name = 'n'\noffset = -2147483649\n",
       "invalid value: integer `-2147483649`, expected i32 for key `offset` at line 2 column 10"},
      {"name = 'n'\nendpoint = { host = 'h', port = 65536 }\n",
       "invalid value: integer `65536`, expected u16 for key `endpoint.port` at line 2 column 33"},
      // Document order, not the sorted order of the keys.
      {"period = 'p'\nenabled = 'e'\n", "invalid type: string \"p\", expected u64 for key `period` at line 1 column 10"},
      // The positional form.
      {"name = 'n'\nendpoint = ['h']\n",
       "invalid length 1, expected struct Endpoint with 2 elements for key `endpoint` at line 2 column 12"},
      {"name = 'n'\nendpoint = ['h', 1, 2]\n",
       "invalid length 3, expected 2 elements in sequence for key `endpoint` at line 2 column 12"},
      {"name = 'n'\nendpoint = [1, 'x', 2]\n",
       "invalid type: integer `1`, expected a string for key `endpoint[0]` at line 2 column 13"},
      // Syntax errors keep toml++'s words.
      {"name = \n", "Error while parsing key-value pair: expected value, saw '\\n' at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.error) << c.document;
}

// A repeated key is reported at its second value, or at column 1 of a repeated table header; for a
// repeated dotted key, the last part is named. Quoted keys are compared after their escapes are
// resolved, and a quoted key that contains a dot is one key, not a path. Extending an inline table
// with a dotted key repeats the record's own key.
TEST(TomlReader, NamesAKeyGivenTwiceAsADuplicateField) {
  // In the last case toml++ refuses the table before the reader sees it, and the error is placed
  // at the following header.
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"name = 'a'\nname = 'a'\n", "duplicate field `name` at line 2 column 8"},
      {"name = 'a'\nname = 5\n", "duplicate field `name` at line 2 column 8"},
      {"[endpoint]\nhost = 'h'\n[endpoint]\n", "duplicate field `endpoint` at line 3 column 1"},
      {"[ endpoint ]\n[[endpoint]]\n", "duplicate field `endpoint` at line 2 column 1"},
      {"endpoint.host = 'h'\nendpoint . host = 'i'\n", "duplicate field `host` at line 2 column 19"},
      {"endpoint = { host = 'h', host = 'i' }\n", "duplicate field `host` at line 1 column 33"},
      {"endpoint = { host = 'h' }\nendpoint.port = 1\n", "duplicate field `endpoint` at line 2 column 1"},
      {"\"a\\\"b\" = 1\n'a\"b' = 2\n", "duplicate field `a\"b` at line 2 column 9"},
      {"'a.b' = 1\n\"a.b\" = 2\n", "duplicate field `a.b` at line 2 column 9"},
      {"x = { \"caf\xc3\xa9\" = 1, \"caf\\u00e9\" = 2 }\n", "duplicate field `caf\xc3\xa9` at line 1 column 33"},
      // A table that collides with an enclosing key's value is not a repeated key.
      {"endpoint = 1\n[endpoint.x]\n[other]\n",
       "Error while parsing table header: cannot redefine existing integer 'endpoint.x' as table at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.error) << c.document;
}

// Whichever failure comes first in the document is reported. A wrong or out-of-range value before
// the repeat wins, including an element inside a positional array, which is reported at the
// element's column. A member that is still missing when the repeat comes is not a failure yet,
// because later lines may give it.
TEST(TomlReader, ReportsAFailureBeforeARepeatedKeyFirst) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"name = 1\nname = 'a'\n", "invalid type: integer `1`, expected a string for key `name` at line 1 column 8"},
      {"name = 'n'\nperiod = -1\n[endpoint]\nhost = 'h'\n[endpoint]\n",
       "invalid value: integer `-1`, expected u64 for key `period` at line 2 column 10"},
      {"name = 'n'\nendpoint = ['h', 'x']\nendpoint.port = 1\n",
       "invalid type: string \"x\", expected u16 for key `endpoint[1]` at line 2 column 18"},
      // Members missing before the repeated key may still be given after it.
      {"[endpoint]\nport = 1\nport = 2\nhost = 'h'\n", "duplicate field `port` at line 3 column 8"},
      // A failure after the repeated key does not count.
      {"name = 'n'\nname = 'm'\nperiod = 'x'\n", "duplicate field `name` at line 2 column 8"},
      // Nor does one in the repeated key's own value.
      {"name = 'n'\nperiod = 1\nperiod = 'x'\n", "duplicate field `period` at line 3 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.error) << c.document;
}

// Without a key or position, display() gives the message alone. debug() always shows all three
// optional parts as None or Some(...), escaping the quotes inside the message.
TEST(TomlError, ShowsOnlyTheLocationPartsItKnows) {
  const TomlError bare("missing field `log`");
  EXPECT_EQ(bare.display(), "missing field `log`");
  EXPECT_EQ(bare.debug(), R"(TomlError { message: "missing field `log`", key: None, line: None, column: None })");
  const TomlError located("invalid type: string \"x\", expected u16", "agent.broker_port", TomlError::Position{3, 15});
  EXPECT_EQ(located.display(), "invalid type: string \"x\", expected u16 for key `agent.broker_port` at line 3 column 15");
  EXPECT_EQ(located.debug(),
            R"(TomlError { message: "invalid type: string \"x\", expected u16", key: Some("agent.broker_port"), )"
            R"(line: Some(3), column: Some(15) })");
}

// Only top-level pairs whose value is a string are kept, in document order and with their keys as
// written, including an empty key and a key with a colon. Integers, arrays, dotted keys and
// everything under a table header are dropped, and the leading bytes must not become part of the
// first key.
TEST(TomlStringEntries, KeepsTopLevelStringsInDocumentOrder) {
  const auto entries = parse_toml_string_entries(
      "\xEF\xBB\xBFzone = 'b'\nrack = 5\n\"\" = 'empty'\n\"vek:x\" = 'y'\nlist = ['a']\na.b = 'dotted'\nalpha = 'a'\n"
      "[table]\ninner = 'i'\n");
  ASSERT_TRUE(entries) << entries.error().display();
  EXPECT_EQ(*entries, (std::vector<TomlStringEntry>{{"zone", "b"}, {"", "empty"}, {"vek:x", "y"}, {"alpha", "a"}}));
  // A syntax error anywhere fails the whole call, even after a valid string pair.
  EXPECT_FALSE(parse_toml_string_entries("a = 'x'\nb = \n"));
}

}  // namespace
}  // namespace vekagent
