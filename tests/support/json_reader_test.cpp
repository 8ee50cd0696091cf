/*
 * Tests parse<T>, which reads a record from JSON text using the json_shape function declared for
 * T, in which member() pairs a key with a field. Four test records cover the cases: Inner and
 * Outer for optional and required fields, integer widths, lists and nested records; Node for
 * nesting depth; Aliased for a field read under a second key. Two parameterised suites compare the
 * display() text of each refused read's error, with its line and column, to an exact message. The
 * remaining tests check successful reads in object and array form, null and empty lists, skipped
 * unknown members, escapes, depth limits, aliases and the debug form of an error.
 */
#include "support/json_reader.h"
#include "refused_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekagent::json {
namespace {

// Every member is optional, so {} reads as Inner{}; the array form of Inner still needs exactly
// two elements, as the short-nested-array-form case expects.
struct Inner {
  std::optional<std::string> text;
  std::optional<int64_t> number;
  friend bool operator==(const Inner&, const Inner&) = default;
};
constexpr auto json_shape(std::type_identity<Inner>) {
  return shape<Inner>("Inner", member("text", &Inner::text), member("number", &Inner::number));
}

// Only id and port are not optional, so the cases expect only these two to be reported as missing
// fields.
struct Outer {
  std::string id;
  std::optional<bool> flag;
  std::optional<uint32_t> count;
  std::optional<std::vector<std::string>> names;
  std::optional<Inner> inner;
  std::optional<std::vector<Inner>> inners;
  // The default of 0 lets a default-constructed Outer equal a read that gives "port":0, which
  // NullIsAbsentAndEmptyListsArePresent relies on.
  uint16_t port = 0;
  friend bool operator==(const Outer&, const Outer&) = default;
};
constexpr auto json_shape(std::type_identity<Outer>) {
  // The order here sets the positions of the array form, from id at 0 to port at 6, hence
  // "expected struct Outer with 7 elements"; it is also the order in which a missing field is
  // chosen, so {} reports id before port.
  return shape<Outer>("Outer", member("id", &Outer::id), member("flag", &Outer::flag), member("count", &Outer::count),
                      member("names", &Outer::names), member("inner", &Outer::inner),
                      member("inners", &Outer::inners), member("port", &Outer::port));
}

// Records and lists nested to any depth: [[[null]]] is a node holding a list holding a node.
struct Node {
  // A field whose type is a list of the record itself, so the depth of nesting is set by the text
  // alone.
  std::optional<std::vector<Node>> children;
};
constexpr auto json_shape(std::type_identity<Node>) { return shape<Node>("Node", member("children", &Node::children)); }

// Members that also accept a second key.
struct Aliased {
  std::optional<std::string> name;
  std::string id;
  friend bool operator==(const Aliased&, const Aliased&) = default;
};
constexpr auto json_shape(std::type_identity<Aliased>) {
  // also_read_as adds a second key for the same field, matched case-sensitively: "name" followed
  // by "Name" is refused as a duplicate, while "NAME" matches neither key and is skipped as an
  // unknown member.
  return shape<Aliased>("Aliased", member("name", &Aliased::name).also_read_as("Name"),
                        member("id", &Aliased::id).also_read_as("Id"));
}

// Returns "read" when parsing succeeds, so a case that expects an error and gets a value fails
// with a readable mismatch instead of asking a value for its error.
std::string error_of(std::string_view text) {
  const auto read = parse<Outer>(text);
  return read ? "read" : read.error().display();
}

using Case = testing::RefusedText;

// Each parameter supplies the text to parse and the exact message expected from error_of.
class JsonSyntaxError : public ::testing::TestWithParam<Case> {};

TEST_P(JsonSyntaxError, NamesTheFaultAndWhereTheReaderStood) {
  // The streamed text shows the input that failed when the messages differ.
  EXPECT_EQ(error_of(GetParam().text), GetParam().error) << GetParam().text;
}

// A column is the 1-based count of bytes read on the line when the fault was found. For
// missing-colon, {"id" "a"} has the brace, the three bytes of "id", a space and then an opening
// quote, the 7th byte, where a colon belongs. The empty text has read nothing, giving column 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSyntaxError,
    ::testing::Values(
        Case{"empty", "", "EOF while parsing a value at line 1 column 0"},
        Case{"blank", "   ", "EOF while parsing a value at line 1 column 3"},
        Case{"eof-after-brace", "{", "EOF while parsing an object at line 1 column 1"},
        Case{"eof-after-key", R"({"id")", "EOF while parsing an object at line 1 column 5"},
        Case{"missing-colon", R"({"id" "a"})", "expected `:` at line 1 column 7"},
        Case{"missing-comma", R"({"id":"a" "port":1})", "expected `,` or `}` at line 1 column 11"},
        Case{"trailing-comma-in-object", R"({"id":"a",})", "trailing comma at line 1 column 11"},
        Case{"number-as-key", R"({1:2})", "key must be a string at line 1 column 2"},
        Case{"eof-before-text", R"({"id":)", "EOF while parsing a value at line 1 column 6"},
        Case{"eof-before-integer", R"({"port": )", "EOF while parsing a value at line 1 column 9"},
        Case{"eof-before-list", R"({"names":)", "EOF while parsing a value at line 1 column 9"},
        Case{"eof-before-record", R"({"inner":)", "EOF while parsing a value at line 1 column 9"},
        Case{"eof-before-bool", R"({"flag":)", "EOF while parsing a value at line 1 column 8"},
        Case{"eof-in-string", R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
        Case{"bad-escape", R"({"id":"a\q"})", "invalid escape at line 1 column 10"},
        Case{"bad-hex-escape", R"({"id":"\u12g4"})", "invalid escape at line 1 column 12"},
        Case{"control-character", "{\"id\":\"a\x01\"}",
             "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        Case{"invalid-utf8", "{\"id\":\"a\xff\"}", "invalid unicode code point at line 1 column 9"},
        Case{"leading-surrogate-alone", R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
        Case{"leading-surrogate-unpaired", R"({"id":"\ud800\u0041"})",
             "lone leading surrogate in hex escape at line 1 column 19"},
        Case{"trailing-surrogate-alone", R"({"id":"\udc00"})",
             "lone trailing surrogate in hex escape at line 1 column 13"},
        Case{"leading-zero", R"({"port":01})", "invalid number at line 1 column 10"},
        Case{"minus-alone", R"({"port":-})", "invalid number at line 1 column 10"},
        Case{"fraction-without-digits", R"({"port":1.})", "invalid number at line 1 column 11"},
        Case{"exponent-without-digits", R"({"port":1e})", "invalid number at line 1 column 11"},
        Case{"eof-in-fraction", R"({"port":1.)", "EOF while parsing a value at line 1 column 10"},
        Case{"bad-true", R"({"port":tru})", "expected ident at line 1 column 12"},
        Case{"eof-in-null", R"({"flag":nul)", "EOF while parsing a value at line 1 column 11"},
        Case{"bad-null", R"({"flag":nulx})", "expected ident at line 1 column 12"},
        Case{"missing-value", R"({"flag":})", "expected value at line 1 column 9"},
        Case{"trailing-comma-in-list", R"({"names":["a",]})", "trailing comma at line 1 column 15"},
        Case{"missing-comma-in-list", R"({"names":["a" "b"]})", "expected `,` or `]` at line 1 column 15"},
        Case{"eof-in-list", R"({"names":["a")", "EOF while parsing a list at line 1 column 13"},
        Case{"trailing-word", R"({"id":"a","port":1} x)", "trailing characters at line 1 column 21"},
        Case{"second-value", R"({"id":"a","port":1}{})", "trailing characters at line 1 column 20"},
        // A skipped value must still be well-formed, whatever its depth.
        Case{"skipped-list-bad-element", R"({"x":[1,}})", "expected value at line 1 column 9"},
        Case{"skipped-object-missing-colon", R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
        Case{"skipped-object-trailing-comma", R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
        Case{"skipped-list-missing-comma", R"({"x":[[1] 2]})", "expected `,` or `]` at line 1 column 11"},
        Case{"skipped-nested-bad-value", R"({"x":[{"a":[}]})", "expected value at line 1 column 13"},
        Case{"skipped-list-unclosed", R"({"x":[[[)", "EOF while parsing a list at line 1 column 8"},
        Case{"skipped-string-bad-escape", R"({"x":"\x"})", "invalid escape at line 1 column 8"},
        Case{"skipped-lone-surrogate", R"({"x":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 12"},
        // Positions count lines from 1 and bytes within the line.
        Case{"position-after-newline", "{\n  \"id\": 5\n}",
             "invalid type: integer `5`, expected a string at line 2 column 9"},
        Case{"position-of-missing-field", "{\n\"port\": 1\n}", "missing field `id` at line 3 column 1"},
        Case{"position-of-duplicate", "{\"id\":\"a\",\n\"port\":1,\n\"port\":2}",
             "duplicate field `port` at line 3 column 6"},
        Case{"position-of-trailing-word", "\n\n{\"id\":\"a\",\"port\":1}\n\n  x",
             "trailing characters at line 5 column 3"}));

// Text that is well-formed JSON but breaks a rule of the record: a wrong type, an integer out of
// range, a duplicate or missing member, or an array form of the wrong length. Any one of these
// refuses the whole read, with no partial record.
class JsonRecordRule : public ::testing::TestWithParam<Case> {};

TEST_P(JsonRecordRule, FailsTheWholeRead) { EXPECT_EQ(error_of(GetParam().text), GetParam().error) << GetParam().text; }

// For u32-too-large, {"count":4294967296} puts the colon at column 9 and the ten digits at columns
// 10 to 19, so the fault is reported after the whole number, at 19. 9223372036854775808 still fits
// in 64 bits and is refused as an integer outside i64, while 18446744073709551616 does not fit and
// is described as floating point.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRecordRule,
    ::testing::Values(
        // Wrong JSON types name the value found and what was expected.
        Case{"null-record", "null", "invalid type: null, expected struct Outer at line 1 column 4"},
        Case{"string-record", R"("outer")", "invalid type: string \"outer\", expected struct Outer at line 1 column 7"},
        Case{"null-text", R"({"id":null,"port":1})", "invalid type: null, expected a string at line 1 column 10"},
        Case{"bool-for-text", R"({"id":true,"port":1})",
             "invalid type: boolean `true`, expected a string at line 1 column 10"},
        Case{"list-for-text", R"({"id":[],"port":1})", "invalid type: sequence, expected a string at line 1 column 6"},
        Case{"object-for-text", R"({"id":{},"port":1})", "invalid type: map, expected a string at line 1 column 6"},
        Case{"integer-for-bool", R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        Case{"string-for-bool", R"({"flag":"true"})",
             "invalid type: string \"true\", expected a boolean at line 1 column 14"},
        Case{"string-for-u16", R"({"port":"1"})", "invalid type: string \"1\", expected u16 at line 1 column 11"},
        Case{"object-for-list", R"({"names":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
        Case{"integer-in-text-list", R"({"names":["a",1]})",
             "invalid type: integer `1`, expected a string at line 1 column 15"},
        Case{"null-in-text-list", R"({"names":[null]})", "invalid type: null, expected a string at line 1 column 14"},
        Case{"integer-for-record", R"({"inner":5})",
             "invalid type: integer `5`, expected struct Inner at line 1 column 10"},
        Case{"null-in-record-list", R"({"inners":[null]})",
             "invalid type: null, expected struct Inner at line 1 column 15"},
        Case{"object-for-nested-text", R"({"inner":{"text":{}}})",
             "invalid type: map, expected a string at line 1 column 17"},
        // Integers keep to their type's range; fractions and exponents are never integers.
        Case{"u32-too-large", R"({"count":4294967296})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
        Case{"u32-negative", R"({"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
        Case{"u32-fraction", R"({"count":1.0})",
             "invalid type: floating point `1.0`, expected u32 at line 1 column 12"},
        Case{"u32-exponent", R"({"count":1e2})",
             "invalid type: floating point `1e2`, expected u32 at line 1 column 12"},
        Case{"u16-too-large", R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        Case{"i64-too-large", R"({"inner":{"number":9223372036854775808}})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
        Case{"beyond-64-bits", R"({"inner":{"number":18446744073709551616}})",
             "invalid type: floating point `18446744073709551616`, expected i64 at line 1 column 39"},
        Case{"below-64-bits", R"({"inner":{"number":-9223372036854775809}})",
             "invalid type: floating point `-9223372036854775809`, expected i64 at line 1 column 39"},
        // Members: given twice (also after null), missing (the first in declaration order).
        Case{"duplicate-after-null", R"({"flag":null,"flag":true})", "duplicate field `flag` at line 1 column 19"},
        Case{"duplicate-with-spaces", R"({"id":"a", "id" :"b"})", "duplicate field `id` at line 1 column 16"},
        Case{"missing-first-required", R"({})", "missing field `id` at line 1 column 2"},
        Case{"key-in-other-case", R"({"ID":"a","port":1})", "missing field `id` at line 1 column 19"},
        Case{"missing-last-required", R"({"id":"a"})", "missing field `port` at line 1 column 10"},
        // The array form takes the members by position.
        Case{"empty-array-form", R"([])", "invalid length 0, expected struct Outer with 7 elements at line 1 column 2"},
        Case{"short-array-form", R"(["a",null])",
             "invalid length 2, expected struct Outer with 7 elements at line 1 column 10"},
        Case{"long-array-form", R"(["a",null,null,null,null,null,1,2])", "trailing characters at line 1 column 33"},
        Case{"array-form-trailing-comma", R"(["a",null,null,null,null,null,1,])", "trailing comma at line 1 column 33"},
        Case{"empty-nested-array-form", R"({"inner":[]})",
             "invalid length 0, expected struct Inner with 2 elements at line 1 column 11"},
        Case{"short-nested-array-form", R"({"inner":["t"] })",
             "invalid length 1, expected struct Inner with 2 elements at line 1 column 14"}));

// The object and the array form must yield equal records, each containing both forms nested inside
// it.
TEST(JsonReader, ReadsEveryMemberKindInEitherForm) {
  // The smallest int64 is written as -9223372036854775807 - 1 because the literal
  // 9223372036854775808 does not fit int64, so it cannot simply be negated.
  const Outer expected{.id = "a",
                       .flag = false,
                       .count = 4294967295,
                       .names = std::vector<std::string>{"x", ""},
                       .inner = Inner{.text = std::nullopt, .number = -9223372036854775807 - 1},
                       .inners = std::vector<Inner>{Inner{"t", 9223372036854775807}, Inner{}},
                       .port = 65535};
  // Keys come in an order other than the one in json_shape, and spaces surround the object, so the
  // reader is shown to match members by key and to skip outer whitespace.
  const auto object = parse<Outer>(R"( {"port":65535,"inners":[["t",9223372036854775807],{}],"flag":false,
      "count":4294967295,"names":["x",""],"inner":{"number":-9223372036854775808,"text":null},"id":"a"} )");
  ASSERT_TRUE(object) << object.error().display();
  EXPECT_EQ(*object, expected);

  // Nested records take either form by position: inner is [null,-9223372036854775808] for text and
  // number, and inners mixes an object with [null,null].
  const auto array = parse<Outer>(R"(["a",false,4294967295,["x",""],[null,-9223372036854775808],
      [{"text":"t","number":9223372036854775807},[null,null]],65535])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, expected);
}

// null leaves an optional field empty, while [] gives a present but empty list, so only names
// differs from a default Outer in the expected value.
TEST(JsonReader, NullIsAbsentAndEmptyListsArePresent) {
  const auto read = parse<Outer>(R"({"id":"","flag":null,"count":null,"names":[],"inner":null,"inners":null,"port":0})");
  ASSERT_TRUE(read) << read.error().display();
  Outer expected;
  expected.names = std::vector<std::string>{};
  EXPECT_EQ(*read, expected);
}

TEST(JsonReader, SkipsUnknownMembersOfAnyKindAndMatchesKeysAfterUnescaping) {
  const auto read = parse<Outer>(
      R"({"x":{"a":[1,-2.5e+3,true,false,null,"\"\\\u00e9",{}]},"x":[],"\u0069d":"a","Port":"skipped","port":7})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->id, "a");
  EXPECT_EQ(read->port, 7);
}

TEST(JsonReader, DecodesStringEscapes) {
  const auto read = parse<Outer>(R"({"id":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00 é","port":1})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->id, "\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(JsonReader, NestsRecordsAndListsAtMost127Deep) {
  // nested(2) gives "[[null]]". The 128th '[' is the 128th byte, and that is the column where the
  // limit is reported.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + "null" + std::string(depth, ']'); };
  EXPECT_TRUE(parse<Node>(nested(127)));
  const auto too_deep = parse<Node>(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().display(), "recursion limit exceeded at line 1 column 128");
}

// The depth limit applies only to values read into records: an unknown member holding a million
// nested lists is skipped without reaching it, and the fields after it still read.
TEST(JsonReader, SkipsAMillionNestedArraysWithoutRecursing) {
  constexpr size_t kDepth = 1'000'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const auto read = parse<Outer>(R"({"x":)" + deep + R"(,"id":"a","port":1})");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->id, "a");

  const auto unclosed = parse<Outer>(R"({"x":)" + std::string(kDepth, '['));
  ASSERT_FALSE(unclosed);
  // Column 1000005 is the 5 bytes of {"x": plus one million brackets, with the input ending inside
  // the last list.
  EXPECT_EQ(unclosed.error().display(), "EOF while parsing a list at line 1 column 1000005");
}

TEST(JsonReader, ReadsAMemberUnderEitherOfItsKeysButNotUnderBoth) {
  // The second key works on its own; in the second read "NAME" is skipped as unknown, and id comes
  // from "Id".
  EXPECT_EQ(parse<Aliased>(R"({"Name":"a","id":"1"})"), (Aliased{.name = "a", .id = "1"}));
  EXPECT_EQ(parse<Aliased>(R"({"name":"a","NAME":"b","Id":"1"})"), (Aliased{.name = "a", .id = "1"}));
  // debug_value names each field by its first key, not by the key it was read under.
  EXPECT_EQ(debug_value(Aliased{.name = "a", .id = "1"}), R"(Aliased { name: Some("a"), id: "1" })");

  const auto error = [](std::string_view text) {
    const auto read = parse<Aliased>(text);
    return read ? "read" : read.error().display();
  };
  // The column is 18 because the second key, "Name", spans columns 13 to 18 after the comma at 12.
  EXPECT_EQ(error(R"({"name":"a","Name":"b","id":"1"})"), "duplicate field `name` at line 1 column 18");
  // A member given as null still counts as present, so a later key for the same field is a
  // duplicate.
  EXPECT_EQ(error(R"({"Name":null,"name":"b","id":"1"})"), "duplicate field `name` at line 1 column 19");
  // Skipping "NAME" leaves id unread, which is reported at the end of the input, column 12.
  EXPECT_EQ(error(R"({"NAME":"a"})"), "missing field `id` at line 1 column 12");
}

TEST(JsonError, DebugFormShowsMessageAndPosition) {
  const auto read = parse<Outer>("{\n}");
  ASSERT_FALSE(read);
  // The debug form shows the message without its position, followed by the line and column as
  // separate numbers.
  EXPECT_EQ(read.error().debug(), R"(Error("missing field `id`", line: 2, column: 1))");
}

}  // namespace
}  // namespace vekagent::json
